/*
 * Calls route_request directly with built requests, so no socket or running server is involved.
 * The fixture holds one AppState, and a flag on each request says whether it comes from this
 * computer. The tests read status, headers and body to see who may have the pairing secret, what
 * the browser is allowed to load, and which requests change state. Requests within a test share
 * that state, while gtest builds a new fixture for each test.
 */
#include "service/server/router.hpp"

#include "service/http/http_version.hpp"
#include "service/pages/status_page.hpp"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <boost/asio/io_context.hpp>
#include <boost/beast/http/field.hpp>

#include <gtest/gtest.h>

namespace http = boost::beast::http;

namespace loudnest {
namespace {

class RouterTest : public ::testing::Test {
protected:
    // The default host is the address the pairing below was made for. It matters because the
    // listener page's policy is built from the Host header.
    HttpResponse get(const std::string& target, bool loopback, http::verb method = http::verb::get,
                     const std::string& host = "10.0.0.2:48100") {
        HttpRequest request(method, target, HTTP_1_1);
        request.set(http::field::host, host);
        RouteOutcome outcome = route_request(request, state_, {loopback, io_.get_executor()});
        // Throws if the route gave any other outcome than a plain response, which fails the test.
        return std::get<HttpResponse>(std::move(outcome));
    }

    boost::asio::io_context io_;
    // Every secret field of the pairing contains the word SECRET, so one search of a body finds a
    // leak of any of them.
    AppState state_{
        .pairing = std::make_shared<CurrentPairing>(
            Pairing{
                .generation = 0,
                .token = "SECRETSECRETSECRETSECRET",
                .payload = "loudnest://connect?host=10.0.0.2&port=48100&token=SECRETSECRETSECRETSECRET",
                .qr_svg = "<svg>SECRET</svg>",
                .listen_url = "http://10.0.0.2:48100/listen#token=SECRETSECRETSECRETSECRET",
                .listen_qr_svg = "<svg>LISTEN SECRET</svg>",
            },
            "10.0.0.2", 48100),
        .receivers = std::make_shared<ReceiverRegistry>(),
        .audio_tx = BroadcastRing::create(),
        .stats = make_stats(),
        .status_file = std::nullopt,
        .test_tone = std::make_shared<std::atomic<bool>>(false),
    };
    // Declared after state_ because members are initialised in order and this one reads it.
    const Pairing& pairing_ = *state_.pairing->get();
};

TEST_F(RouterTest, PairingSecretStaysOnTheComputer) {
    EXPECT_EQ(get("/qr.svg", false).result(), http::status::forbidden);
    const HttpResponse remote_page = get("/", false);
    EXPECT_EQ(remote_page.result(), http::status::ok);
    EXPECT_EQ(remote_page.body().find("SECRET"), std::string::npos);
    EXPECT_EQ(get("/health", false).result(), http::status::ok);

    EXPECT_EQ(get("/qr.svg", true).body(), pairing_.qr_svg);
    EXPECT_NE(get("/", true).body().find(pairing_.payload), std::string::npos);
    // Who listens is as private as the code they listen with.
    for (const char* target : {"/receivers", "/metrics"}) {
        EXPECT_EQ(get(target, false).result(), http::status::forbidden) << target;
        EXPECT_EQ(get(target, true).result(), http::status::ok) << target;
    }
}

TEST_F(RouterTest, BrowserLinkOnlyOnTheComputerAndNeverInTheListenerPage) {
    const std::string local = get("/", true).body();
    EXPECT_NE(local.find("<h2>브라우저로 듣기</h2>"), std::string::npos);
    EXPECT_NE(local.find("<div class=\"qr\"><svg>LISTEN SECRET</svg></div>"), std::string::npos);
    EXPECT_NE(local.find("<code>" + pairing_.listen_url + "</code>"), std::string::npos);
    // find gives npos, the largest size, for missing text, so a page without the payload fails
    // here too.
    EXPECT_LT(local.find(pairing_.payload), local.find(pairing_.listen_url)) << "the app's code stays first";
    EXPECT_EQ(get("/", false).body().find("브라우저로 듣기"), std::string::npos);

    const std::pair<const char*, const char*> assets[] = {
        {"/listen", "text/html; charset=utf-8"},
        {"/listen.js", "text/javascript; charset=utf-8"},
        {"/listen.css", "text/css; charset=utf-8"},
        {"/listen-player.js", "text/javascript; charset=utf-8"},
        {"/listen.webmanifest", "application/manifest+json"},
        {"/listen-icon-192.png", "image/png"},
        {"/favicon.ico", "image/png"},
    };
    // Asked as another machine, since listeners open these files from elsewhere; POST must be
    // refused even where GET is open.
    for (const auto& [target, type] : assets) {
        const HttpResponse response = get(target, false);
        EXPECT_EQ(response.result(), http::status::ok) << target;
        EXPECT_EQ(response[http::field::content_type], type) << target;
        EXPECT_FALSE(response.body().empty()) << target;
        EXPECT_EQ(response.body().find("SECRET"), std::string::npos) << target;
        EXPECT_EQ(get(target, false, http::verb::post).result(), http::status::method_not_allowed) << target;
    }
    EXPECT_EQ(get("/listen", false, http::verb::head).body(), "");
    EXPECT_EQ(get("/listen.html", false).result(), http::status::not_found) << "the page has one address";
}

TEST_F(RouterTest, SecurityHeadersOnEveryAnswer) {
    struct Case {
        const char* target;
        http::verb method;
        http::status status;
        const char* cache;
    };
    // All are asked from this computer, so the private pages answer 200 instead of 403. An empty
    // cache value means no Cache-Control header: Beast returns an empty string for a field that is
    // not there. The /ws request carries no upgrade headers, hence 400.
    const Case cases[] = {
        {"/", http::verb::get, http::status::ok, "no-store"},
        {"/qr.svg", http::verb::get, http::status::ok, "no-store"},
        {"/listen", http::verb::get, http::status::ok, "no-cache"},
        {"/listen.js", http::verb::get, http::status::ok, "no-cache"},
        {"/health", http::verb::get, http::status::ok, ""},
        {"/receivers", http::verb::get, http::status::ok, "no-store"},
        {"/metrics", http::verb::get, http::status::ok, "no-store"},
        {"/test-tone/on", http::verb::post, http::status::see_other, ""},
        {"/ws", http::verb::get, http::status::bad_request, ""},
        {"/missing", http::verb::get, http::status::not_found, ""},
        {"/", http::verb::delete_, http::status::method_not_allowed, ""},
    };
    for (const auto& c : cases) {
        const HttpResponse response = get(c.target, true, c.method);
        EXPECT_EQ(response.result(), c.status) << c.target;
        // The listener's manifest comes under its default-src, which no engine fails to understand.
        const char* fallback = c.target == std::string_view("/listen") ? "default-src 'self'" : "default-src 'none'";
        EXPECT_TRUE(response["Content-Security-Policy"].starts_with(fallback)) << c.target;
        EXPECT_NE(response["Content-Security-Policy"].find("frame-ancestors 'none'"), std::string::npos) << c.target;
        EXPECT_EQ(response["X-Content-Type-Options"], "nosniff") << c.target;
        EXPECT_EQ(response["Referrer-Policy"], "no-referrer") << c.target;
        EXPECT_EQ(response[http::field::cache_control], c.cache) << c.target;
    }
    // The same path is no-store when it does give out the code.
    EXPECT_EQ(get("/qr.svg", false)[http::field::cache_control], "") << "a refusal carries nothing to keep";
}

TEST_F(RouterTest, ListenerPolicyAllowsOnlyItsOwnFilesAndSocket) {
    // Copied into a string because the response is a temporary and the header value is only a view
    // into it.
    const std::string policy(get("/listen", false)["Content-Security-Policy"]);
    // Compared whole, so one added source or directive fails.
    EXPECT_EQ(
        policy,
        "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self'; img-src 'self'; object-src 'none'; "
        "connect-src 'self' ws://10.0.0.2:48100; "
        "base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
    // A Host header is the client's to write: anything but a plain host leaves only 'self'.
    for (const char* host : {"evil.example; script-src *", "a b", ""}) {
        // With base-uri right after 'self', no third source can stand in connect-src.
        const std::string forged(get("/listen", false, http::verb::get, host)["Content-Security-Policy"]);
        EXPECT_NE(forged.find("connect-src 'self'; base-uri"), std::string::npos) << host << ": " << forged;
    }
}

TEST_F(RouterTest, StatusPagePolicyAllowsExactlyTheServedStyle) {
    // The two callers get different pages, so the hash must hold for each.
    for (const bool loopback : {true, false}) {
        const HttpResponse response = get("/", loopback);
        const std::string& page = response.body();
        const std::size_t open = page.find("<style>");
        const std::size_t close = page.find("</style>");
        // These checks come before the arithmetic on both positions, which npos would turn into
        // nonsense.
        ASSERT_NE(open, std::string::npos);
        ASSERT_NE(close, std::string::npos);
        ASSERT_EQ(page.find("<style", open + 1), std::string::npos) << "one style element";
        // 7 is the length of the opening tag. With open at 10 and close at 130, this takes 113
        // characters from 17. A browser hashes exactly the text between the tags, whitespace
        // included, so nothing may be trimmed.
        const std::string style = page.substr(open + 7, close - open - 7);
        // Keeps an empty or nearly empty style from passing with a hash that matches but proves
        // little.
        ASSERT_GT(style.size(), 100u);
        unsigned char digest[SHA256_DIGEST_LENGTH];
        SHA256(reinterpret_cast<const unsigned char*>(style.data()), style.size(), digest);
        // The 32 digest bytes become 44 base64 characters, and EVP_EncodeBlock adds a closing NUL,
        // so 45 of the 64 are used and the result can be read as a C string.
        unsigned char encoded[64] = {};
        EVP_EncodeBlock(encoded, digest, sizeof digest);
        const std::string source = "'sha256-" + std::string(reinterpret_cast<const char*>(encoded)) + "'";
        EXPECT_EQ(std::string(response["Content-Security-Policy"]),
                  "default-src 'none'; style-src " + source +
                      "; img-src 'self'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'")
            << (loopback ? "this computer" : "another machine");
    }
}

TEST_F(RouterTest, ToneSwitchesChangeOnlyTheFlag) {
    const HttpResponse on = get("/test-tone/on", false, http::verb::post);
    // 303 sends the browser on to the status page with a GET, so reloading that page does not
    // repeat the POST.
    EXPECT_EQ(on.result(), http::status::see_other);
    EXPECT_EQ(on[http::field::location], "/");
    EXPECT_TRUE(state_.test_tone->load());
    // A GET must not work the switch; the flag is read again to show that the refusal left it on.
    EXPECT_EQ(get("/test-tone/on", true).result(), http::status::method_not_allowed);
    EXPECT_TRUE(state_.test_tone->load());
    // Kept while the tone is on, to compare with the document after it goes off.
    const std::string health_on = get("/health", true).body();
    get("/test-tone/off", true, http::verb::post);
    EXPECT_FALSE(state_.test_tone->load());
    EXPECT_EQ(get("/health", true).body(), health_on) << "the health document ignores the tone";
}

}  // namespace
}  // namespace loudnest
