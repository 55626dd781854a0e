/*
 * Turns one parsed request into a response or an upgrade, leaving the connection to the caller.
 * answer() matches the path against the route table and then the listener's files; dispatch()
 * builds the reply from the state, and ws_handler() decides on an upgrade. Responses pass back
 * through route_request, which adds the security headers by kind of page, while an accepted
 * upgrade goes out untouched. The state is const, but the objects it points to are shared and
 * change at run time, so each read is a snapshot of its own.
 */
#include "service/server/router.hpp"

#include "audio/external_status.hpp"
#include "service/pages/health.hpp"
#include "service/pages/listener_assets.hpp"
#include "service/pages/status_page.hpp"
#include "service/receivers/metrics_text.hpp"
#include "service/receivers/process_usage.hpp"
#include "service/receivers/receivers_json.hpp"
#include "service/server/security_headers.hpp"
#include "service/websocket/ws_handshake.hpp"

#include <boost/beast/http/field.hpp>
#include <boost/beast/http/verb.hpp>

#include <array>

namespace http = boost::beast::http;

namespace loudnest {
namespace {

enum class Route { Index, QrSvg, Health, ToneOn, ToneOff, Ws, Listen, Receivers, Metrics };

struct RouteEntry {
    std::string_view path;
    http::verb method;
    Route route;
};

// Paths are compared whole and with case, and each has one method; HEAD is derived from GET in
// answer().
constexpr std::array<RouteEntry, 9> kRoutes{{
    {"/", http::verb::get, Route::Index},
    {"/qr.svg", http::verb::get, Route::QrSvg},
    {"/health", http::verb::get, Route::Health},
    {"/test-tone/on", http::verb::post, Route::ToneOn},
    {"/test-tone/off", http::verb::post, Route::ToneOff},
    {"/ws", http::verb::get, Route::Ws},
    {"/listen", http::verb::get, Route::Listen},
    {"/receivers", http::verb::get, Route::Receivers},
    {"/metrics", http::verb::get, Route::Metrics},
}};

PageKind page_kind(Route route) {
    switch (route) {
        case Route::Index: return PageKind::StatusPage;
        case Route::QrSvg: return PageKind::PairingImage;
        case Route::Listen: return PageKind::Listener;
        case Route::Receivers:
        case Route::Metrics: return PageKind::LocalReport;
        default: return PageKind::Other;
    }
}

HttpResponse make_response(const HttpRequest& request, http::status status, std::string_view content_type,
                           std::string body) {
    HttpResponse response(status, request.version());
    if (!content_type.empty()) response.set(http::field::content_type, content_type);
    response.body() = std::move(body);
    // Sets Content-Length from the body, so it must come after the body is in place.
    response.prepare_payload();
    return response;
}

// The listener's scripts, style, manifest and icons. The page itself is served only as
// "/listen", under its own policy.
std::optional<ListenerAsset> page_file(std::string_view path) {
    if (path.ends_with(".html")) return std::nullopt;
    // Asked for by browsers on their own, by the status page's too: the small icon, as PNG.
    if (path == "/favicon.ico") return listener_asset("/listen-icon-32.png");
    return listener_asset(path);
}

HttpResponse see_index(const HttpRequest& request) {
    // A 303 makes the browser fetch "/" with GET, so that reloading the page does not send the
    // tone's POST again.
    HttpResponse response = make_response(request, http::status::see_other, {}, {});
    response.set(http::field::location, "/");
    return response;
}

AudioSourceStats folded_snapshot(const AppState& state) {
    // A copy: what the status file adds goes into this snapshot, not into the shared counters.
    AudioSourceStats snapshot = audio_stats_snapshot(*state.stats);
    apply_external_status(snapshot, state.status_file);
    return snapshot;
}

ReceiversView receivers_view(const AppState& state) {
    // Registry and room are read one after the other under separate mutexes: a listener leaving in
    // between may be listed as live yet be gone from the room.
    ReceiversView view = state.receivers->snapshot(state.audio_tx->sent_count(), ENDED_RECEIVERS_SHOWN);
    view.room = state.room_delay->view();
    return view;
}

RouteOutcome ws_handler(const HttpRequest& request, const AppState& state, const RequestContext& context) {
    // Refusals are counted here before they are answered, so a check added below must leave
    // through this lambda to show in the metrics.
    const auto refuse = [&](http::status status, std::string body) {
        state.receivers->handshake_rejected(static_cast<unsigned>(status));
        return make_response(request, status, body.empty() ? "" : "text/plain; charset=utf-8", std::move(body));
    };
    const WsQuery query = parse_ws_query(request.target());
    // The order sets which status a request with several faults gets: a bad query or handshake is
    // told first, and the token is compared last.
    if (!query.token) return refuse(http::status::bad_request, query.rejection);
    if (std::string reason = upgrade_rejection(request); !reason.empty())
        return refuse(http::status::bad_request, std::move(reason));
    if (cannot_upgrade(request)) return refuse(http::status::upgrade_required, {});
    // One object gives both token and generation. If the pairing is renewed after this line, the
    // receiver still carries the old generation, by which the registry can turn it away.
    const auto pairing = state.pairing->get();
    if (!tokens_equal(pairing->token, *query.token)) return refuse(http::status::unauthorized, {});
    // The app's stream stays PCM whatever else the query asks.
    const ListenCodec codec = query.timing && state.audio_tx->encodes_opus() ? query.codec : ListenCodec::Pcm;
    // The refusals all lie above, so a refused request never subscribes.
    BroadcastReceiver rx = state.audio_tx->subscribe(context.executor, codec);
    // Read after subscribing: a chunk sent in between would count as sent, never as owed.
    const std::uint64_t start = state.audio_tx->sent_count();
    // Without timing the room delay is null, so the receiver has no plan to follow.
    return WsUpgrade{std::move(rx), pairing->generation,           start, query.timing ? state.room_delay : nullptr,
                     codec,         state.audio_tx->opus_bitrate()};
}

std::string metrics_text(const AppState& state) {
    const AudioSourceStats capture = folded_snapshot(state);
    const ReceiverTotals receivers = state.receivers->totals();
    const ProcessUsage process = process_usage();
    // The sources are read in turn, not under one lock, so the totals and the list of receivers
    // may differ by one that connected meanwhile.
    const ReceiversView views = receivers_view(state);
    return render_metrics(
        MetricsInput{capture, receivers, process, views.room, views.live, state.audio_tx->encoded_count()});
}

RouteOutcome dispatch(Route route, const HttpRequest& request, const AppState& state, const RequestContext& context) {
    const bool pairing_shown = context.from_this_computer;
    const auto forbidden = [&] { return make_response(request, http::status::forbidden, {}, {}); };
    switch (route) {
        // The page goes to other computers too; the visibility flag tells the renderer whether to
        // show the pairing.
        case Route::Index: {
            const AudioSourceStats snapshot = folded_snapshot(state);
            // Holding one pairing keeps its images, payload and link consistent with each other
            // even if it is renewed meanwhile.
            const auto pairing = state.pairing->get();
            const StatusPageInput input{pairing->qr_svg,
                                        pairing->payload,
                                        snapshot,
                                        state.test_tone->load(std::memory_order_relaxed),
                                        pairing_shown ? PairingVisibility::Shown : PairingVisibility::Hidden,
                                        pairing->listen_url,
                                        pairing->listen_qr_svg};
            return make_response(request, http::status::ok, "text/html; charset=utf-8", render_status_page(input));
        }
        case Route::QrSvg:
            // The code carries the access token: only the computer itself may fetch it.
            if (!pairing_shown) return forbidden();
            return make_response(request, http::status::ok, "image/svg+xml; charset=utf-8",
                                 state.pairing->get()->qr_svg);
        case Route::Health:
            return make_response(request, http::status::ok, "application/json",
                                 render_health_json(folded_snapshot(state)));
        // Relaxed is enough: the flag stands alone and no other data is published with it.
        case Route::ToneOn: state.test_tone->store(true, std::memory_order_relaxed); return see_index(request);
        case Route::ToneOff: state.test_tone->store(false, std::memory_order_relaxed); return see_index(request);
        case Route::Ws: return ws_handler(request, state, context);
        case Route::Listen: {
            // The assets must hold this name, as the result is dereferenced directly.
            const ListenerAsset page = *listener_asset("/listen.html");
            return make_response(request, http::status::ok, page.content_type, std::string(page.bytes));
        }
        // Who listens, from where, is for the computer itself, like the pairing code.
        case Route::Receivers:
            if (!pairing_shown) return forbidden();
            return make_response(request, http::status::ok, "application/json",
                                 render_receivers_json(receivers_view(state)));
        case Route::Metrics:
            if (!pairing_shown) return forbidden();
            return make_response(request, http::status::ok, METRICS_CONTENT_TYPE, metrics_text(state));
    }
    // Every route above returns, so this is reached only by a value outside the enum.
    return make_response(request, http::status::not_found, {}, {});
}

RouteOutcome answer(const HttpRequest& request, const AppState& state, const RequestContext& context) {
    const std::string_view target = request.target();
    // Without a '?' find gives npos and substr keeps the whole target; "/ws?a=1" gives "/ws".
    const std::string_view path = target.substr(0, target.find('?'));
    for (const auto& entry : kRoutes) {
        if (entry.path != path) continue;
        const bool head = request.method() == http::verb::head && entry.method == http::verb::get;
        if (request.method() != entry.method && !head) {
            // ws_handler counts its own refusals, but a wrong method never gets that far.
            if (entry.route == Route::Ws) state.receivers->handshake_rejected(405);
            HttpResponse response = make_response(request, http::status::method_not_allowed, {}, {});
            response.set(http::field::allow, entry.method == http::verb::get ? "GET,HEAD" : "POST");
            return response;
        }
        // HEAD must not reach ws_handler: it could return a WsUpgrade, and the std::get below
        // would throw.
        if (head && entry.route == Route::Ws) {
            state.receivers->handshake_rejected(405);
            return make_response(request, http::status::method_not_allowed, {}, {});
        }
        RouteOutcome outcome = dispatch(entry.route, request, state, context);
        if (head) {
            // Same status and headers; the length stays that of the body not sent.
            std::get<HttpResponse>(outcome).body().clear();
        }
        return outcome;
    }
    // Looked up only after the table, so a route wins over a file of the same name.
    if (const auto asset = page_file(path)) {
        if (request.method() != http::verb::get && request.method() != http::verb::head) {
            HttpResponse response = make_response(request, http::status::method_not_allowed, {}, {});
            response.set(http::field::allow, "GET,HEAD");
            return response;
        }
        HttpResponse response =
            make_response(request, http::status::ok, asset->content_type, std::string(asset->bytes));
        // Content-Length was set from the full body in make_response and stays.
        if (request.method() == http::verb::head) response.body().clear();
        return response;
    }
    return make_response(request, http::status::not_found, {}, {});
}

}  // namespace

RouteOutcome route_request(const HttpRequest& request, const AppState& state, const RequestContext& context) {
    RouteOutcome outcome = answer(request, state, context);
    if (auto* response = std::get_if<HttpResponse>(&outcome)) {
        const std::string_view target = request.target();
        const std::string_view path = target.substr(0, target.find('?'));
        PageKind kind = PageKind::Other;
        // A route's own kind counts only for a 200: a 403 or 405 on the same path gets the headers
        // for Other.
        for (const auto& entry : kRoutes) {
            if (entry.path == path && response->result() == http::status::ok) kind = page_kind(entry.route);
        }
        // Files are not in the table, so page_file is asked again.
        if (response->result() == http::status::ok && page_file(path)) kind = PageKind::ListenerAsset;
        add_security_headers(*response, kind, request[http::field::host]);
    }
    return outcome;
}

}  // namespace loudnest
