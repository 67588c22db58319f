/*
 * Runs the Python test account server as a child process and drives it over HTTP with libcurl. The
 * constructor clears the proxy variables, spawns the interpreter with its stdout on a pipe, and
 * waits for the port the server prints once it listens; the destructor kills and reaps the child.
 * Test setup and inspection go through the two control overloads, which call /_test/NAME and
 * require status 200 and a JSON reply. request sends a test's own call to the account interface
 * and returns whatever status comes back, and closed_port finds a loopback port with no listener.
 */
#include "account_server.h"

#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <strings.h>
#include <cstdlib>
#include <stdexcept>

#include <curl/curl.h>

#include "util/base64.h"

// The process environment, handed unchanged to the child by posix_spawn.
extern char** environ;

namespace corvane::test {

namespace {

// libcurl write callback that appends each chunk to the std::string given as write data. Returning
// size * n tells curl the whole chunk was taken; any other count would abort the transfer.
std::size_t collect(char* data, std::size_t size, std::size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
}

}  // namespace

// Header names compare case-insensitively, but only when the lengths match, so "Auth" never
// matches "Authorization". The first match in logged order wins, and nullopt means the header is
// absent.
std::optional<std::string> LoggedRequest::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (k.size() == name.size() && strncasecmp(k.c_str(), name.data(), k.size()) == 0) return v;
    return std::nullopt;
}

AccountServer::AccountServer(bool tls) : tls_(tls) {
    // unsetenv changes the whole process, so every later libcurl request in this test process, the
    // application's included, goes without a proxy.
    for (const char* var : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy",
                            "ALL_PROXY", "no_proxy", "NO_PROXY"})
        ::unsetenv(var);
    // out[1] becomes the child's stdout; the parent reads the announced port from out[0].
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    // The child closes its copy of the read end, so only the parent holds it.
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string script = CORVANE_FIXTURES "/account/server.py";
    // The system's interpreter: a version manager's shim on PATH costs a
    // second of CPU per start.
    std::string python = "/usr/bin/python3";
    // Port 0 lets the server pick a free port, which it reports on its first output line.
    std::vector<std::string> args = {python, script, "--port", "0"};
    if (tls) args.push_back("--tls");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawn(&pid_, python.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        throw std::runtime_error("cannot start the test account server");
    }
    // The port on the first line, once it listens.
    std::string line;
    pollfd p{out[0], POLLIN, 0};
    // Reads until a newline arrives, waiting at most 20 seconds for each chunk; a timeout or poll
    // failure ends the loop with whatever arrived.
    while (line.find('\n') == std::string::npos && ::poll(&p, 1, 20'000) == 1) {
        char buf[64];
        const ssize_t n = ::read(out[0], buf, sizeof buf);
        // End of file or a read error, for example when the child died before printing, stops
        // reading.
        if (n <= 0) break;
        line.append(buf, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    // atoi reads the leading digits, so "41523\n" gives 41523. An empty or non-numeric line gives
    // 0, which is treated as a failed start.
    port_ = static_cast<std::uint16_t>(std::atoi(line.c_str()));
    if (port_ == 0) throw std::runtime_error("the test account server did not start");
}

// pid_ stays -1 unless posix_spawn filled it. SIGKILL ends the child at once, and waitpid reaps it
// so no zombie remains.
AccountServer::~AccountServer() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

std::string AccountServer::url() const {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

// A null body sends no request body, which curl issues as a GET; any other value goes as its JSON
// text in a POST.
nlohmann::json AccountServer::control(const std::string& name, const nlohmann::json& body) const {
    return control(name, "", body.is_null() ? "" : body.dump());
}

// With `raw` non-empty the control is a POST of exactly those bytes. Otherwise it is a GET.
// `header`, when set, is one extra header line.
nlohmann::json AccountServer::control(const std::string& name, const std::string& header,
                                      const std::string& raw) const {
    CURL* h = curl_easy_init();
    std::string reply;
    const std::string target = url() + "/_test/" + name;
    curl_slist* headers = nullptr;
    if (!header.empty()) headers = curl_slist_append(headers, header.c_str());
    curl_easy_setopt(h, CURLOPT_URL, target.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);  // the throwaway certificate
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    if (!raw.empty()) {
        // POSTFIELDS does not copy the data, so `raw` must outlive curl_easy_perform. The explicit
        // size also lets the body hold NUL bytes.
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, raw.data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(raw.size()));
    }
    const CURLcode rc = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(h);
    curl_slist_free_all(headers);
    // A transport failure or any status other than 200 throws, with the server's reply text in the
    // message.
    if (rc != CURLE_OK || status != 200)
        throw std::runtime_error("test control " + name + " failed: " + reply);
    // A reply that is not JSON makes parse throw as well.
    return nlohmann::json::parse(reply);
}

std::string AccountServer::add_user(const std::string& email, const std::string& password,
                                    const std::string& token) {
    // at throws when the reply has no "userId".
    return control("users", {{"email", email}, {"password", password}, {"token", token}})
        .at("userId");
}

void AccountServer::set_collection(const std::string& token, const std::string& name,
                                   const nlohmann::json& items, const std::string& updated_at) {
    control("collection",
            {{"token", token}, {"name", name}, {"items", items}, {"updatedAt", updated_at}});
}

void AccountServer::reset() {
    // The empty object dumps as "{}", so reset goes as a POST, while log's null body goes as a
    // GET.
    control("reset", nlohmann::json::object());
}

std::vector<LoggedRequest> AccountServer::log() const {
    std::vector<LoggedRequest> out;
    const auto reply = control("log", nullptr);
    for (const auto& r : reply.at("requests")) {
        LoggedRequest req{r.at("method"),
                          r.at("target"),
                          {},
                          base64::decode(r.at("body").get<std::string>()).value()};
        // Each header is a two-element array. The order is kept and repeated names stay separate
        // entries.
        for (const auto& h : r.at("headers")) req.headers.emplace_back(h.at(0), h.at(1));
        out.push_back(std::move(req));
    }
    return out;
}

// Built from a fresh log() fetch, so each call makes one control request.
std::vector<std::string> AccountServer::lines() const {
    std::vector<std::string> out;
    for (const auto& r : log()) out.push_back(r.line());
    return out;
}

void AccountServer::inject(const std::string& method, const std::string& path, int status,
                           const std::string& body,
                           const std::vector<std::pair<std::string, std::string>>& headers) {
    nlohmann::json h = nlohmann::json::array();
    for (const auto& [k, v] : headers) h.push_back({k, v});
    // The body goes as it is: escaping and encoding a body of many MiB
    // cost the test far more than the client's work on it.
    const nlohmann::json answer = {
        {"method", method}, {"path", path}, {"status", status}, {"headers", h}};
    // Only the routing arguments go in the X-Answer header, as one line of compact JSON; the body
    // travels as the raw request body.
    control("inject", "X-Answer: " + answer.dump(), body);
}

void AccountServer::delay(const std::string& method, const std::string& path, double seconds) {
    control("delay", {{"method", method}, {"path", path}, {"seconds", seconds}});
}

void AccountServer::hold(const std::string& method, const std::string& path) {
    control("hold", {{"method", method}, {"path", path}});
}

void AccountServer::release(const std::string& method, const std::string& path) {
    control("release", {{"method", method}, {"path", path}});
}

std::string AccountServer::verification_code(const std::string& email) const {
    return control("code", {{"email", email}}).at("code");
}

// Unlike control, the status is returned whatever it is; only a transport failure throws.
AccountServer::Answer AccountServer::request(const std::string& method, const std::string& path,
                                             const std::string& bearer,
                                             const std::string& body) const {
    CURL* h = curl_easy_init();
    Answer answer;
    const std::string target = url() + path;
    curl_slist* headers = nullptr;
    if (!bearer.empty())
        headers = curl_slist_append(headers, ("Authorization: Bearer " + bearer).c_str());
    if (!body.empty()) headers = curl_slist_append(headers, "Content-Type: application/json");
    curl_easy_setopt(h, CURLOPT_URL, target.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
    // CUSTOMREQUEST sets the method word as given, so DELETE or PATCH go as named even with a body
    // attached.
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer.body);
    // No copy is made, so `body` must outlive the perform. The Content-Type header was added above
    // only in this case.
    if (!body.empty()) curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
    const CURLcode rc = curl_easy_perform(h);
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &answer.status);
    curl_easy_cleanup(h);
    curl_slist_free_all(headers);
    if (rc != CURLE_OK) throw std::runtime_error("request to the test account server failed");
    return answer;
}

// Binding port 0 on the loopback address makes the system choose an unused port. The socket is
// closed after getsockname reads the number, so nothing listens there unless something binds it
// later.
std::uint16_t closed_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

}  // namespace corvane::test
