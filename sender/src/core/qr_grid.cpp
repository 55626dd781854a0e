#include "core/qr_grid.hpp"

#include <qrencode.h>

#include <cerrno>
#include <memory>
#include <string>

namespace loudnest {

Result<QrGrid> encode_qr(std::string_view text) {
    const std::string owned(text);
    errno = 0;
    // Case-sensitive 8-bit mode hint: the encoder still picks the shortest segments,
    // but never upper-cases the token.
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeString(owned.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1), &QRcode_free);
    if (!code) return Error("failed to build QR code", os_error_text(errno ? errno : EINVAL));
    QrGrid grid;
    grid.width = code->width;
    const std::size_t count = static_cast<std::size_t>(code->width) * static_cast<std::size_t>(code->width);
    grid.modules.resize(count);
    for (std::size_t i = 0; i < count; ++i) grid.modules[i] = code->data[i] & 1;
    return grid;
}

}  // namespace loudnest
