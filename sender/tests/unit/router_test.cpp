#include "service/router.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/beast/http/field.hpp>

#include <gtest/gtest.h>

namespace http = boost::beast::http;

namespace loudnest {
namespace {

class RouterTest : public ::testing::Test {
protected:
    HttpResponse get(const std::string& target, bool loopback, http::verb method = http::verb::get) {
        HttpRequest request(method, target, 11);
        RouteOutcome outcome = route_request(request, state_, {loopback, io_.get_executor()});
        return std::get<HttpResponse>(std::move(outcome));
    }

    boost::asio::io_context io_;
    AppState state_{
        .token = "SECRETSECRETSECRETSECRET",
        .payload = "loudnest://connect?host=10.0.0.2&port=48100&token=SECRETSECRETSECRETSECRET",
        .qr_svg = "<svg>SECRET</svg>",
        .audio_tx = BroadcastRing::create(),
        .stats = make_stats(),
        .status_file = std::nullopt,
        .test_tone = std::make_shared<std::atomic<bool>>(false),
    };
};

TEST_F(RouterTest, PairingSecretStaysOnTheComputer) {
    EXPECT_EQ(get("/qr.svg", false).result(), http::status::forbidden);
    const HttpResponse remote_page = get("/", false);
    EXPECT_EQ(remote_page.result(), http::status::ok);
    EXPECT_EQ(remote_page.body().find("SECRET"), std::string::npos);
    EXPECT_EQ(get("/health", false).result(), http::status::ok);

    EXPECT_EQ(get("/qr.svg", true).body(), state_.qr_svg);
    EXPECT_NE(get("/", true).body().find(state_.payload), std::string::npos);
}

TEST_F(RouterTest, ToneSwitchesChangeOnlyTheFlag) {
    const HttpResponse on = get("/test-tone/on", false, http::verb::post);
    EXPECT_EQ(on.result(), http::status::see_other);
    EXPECT_EQ(on[http::field::location], "/");
    EXPECT_TRUE(state_.test_tone->load());
    EXPECT_EQ(get("/test-tone/on", true).result(), http::status::method_not_allowed);
    EXPECT_TRUE(state_.test_tone->load());
    const std::string health_on = get("/health", true).body();
    get("/test-tone/off", true, http::verb::post);
    EXPECT_FALSE(state_.test_tone->load());
    EXPECT_EQ(get("/health", true).body(), health_on) << "the health document ignores the tone";
}

}  // namespace
}  // namespace loudnest
