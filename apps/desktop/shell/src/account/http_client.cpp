#include "account/http_client.h"

#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <curl/curl.h>
#include <openssl/crypto.h>

#include "util/secret.h"

namespace corvane::shell {

// Named rather than anonymous: the client's state below holds these types.
namespace http_client_parts {

void init_curl_once() {
    static const bool done = [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        return true;
    }();
    (void)done;
}

struct EasyDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct MultiDeleter {
    void operator()(CURLM* h) const { curl_multi_cleanup(h); }
};
// Header lines may carry the bearer token: wiped before they are freed.
struct SlistDeleter {
    void operator()(curl_slist* list) const {
        for (auto* l = list; l; l = l->next)
            if (l->data) OPENSSL_cleanse(l->data, std::strlen(l->data));
        curl_slist_free_all(list);
    }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using Multi = std::unique_ptr<CURLM, MultiDeleter>;
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// One request in flight, owned by the client's thread.
struct Transfer {
    Easy easy;
    Slist headers;
    std::string body;  // must outlive the transfer (CURLOPT_POSTFIELDS)
    std::string reply;
    bool too_large = false;
    char error[CURL_ERROR_SIZE] = {};
    HttpDone done;

    ~Transfer() { wipe(body); }
};

// The length a reply announces, or -1 when it announced none.
curl_off_t announced_length(CURL* easy) {
    curl_off_t length = -1;
    if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK) return -1;
    return length;
}

std::size_t on_reply_bytes(char* data, std::size_t size, std::size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t bytes = size * n;
    if (t->reply.empty()) {
        // A reply announced too large is refused before its bytes arrive;
        // one announced within bounds is sized once, since growing a large
        // reply by doubling copies it and faults its pages in at each step.
        const curl_off_t announced = announced_length(t->easy.get());
        if (announced > static_cast<curl_off_t>(kMaxReplyBytes)) {
            t->too_large = true;
            return 0;
        }
        if (announced > 0) t->reply.reserve(static_cast<std::size_t>(announced));
    }
    if (t->reply.size() + bytes > kMaxReplyBytes) {
        t->too_large = true;
        return 0;  // aborts the transfer
    }
    t->reply.append(data, bytes);
    return bytes;
}

bool add_header(Transfer& t, const std::string& line) {
    curl_slist* next = curl_slist_append(t.headers.get(), line.c_str());
    if (!next) return false;
    (void)t.headers.release();
    t.headers.reset(next);
    return true;
}

// Sets the request up on a fresh easy handle; false when curl refuses.
bool configure(Transfer& t, HttpRequest& req, const HttpLimits& limits) {
    CURL* h = t.easy.get();
    bool ok = true;
    auto set = [&](CURLoption opt, auto value) {
        ok = ok && curl_easy_setopt(h, opt, value) == CURLE_OK;
    };
    set(CURLOPT_ERRORBUFFER, t.error);
    set(CURLOPT_PRIVATE, static_cast<void*>(&t));
    set(CURLOPT_URL, req.url.c_str());
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_VERBOSE, 0L);
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    // curl's default since 7.50.2; said here so that no build relies on it.
    set(CURLOPT_TCP_NODELAY, 1L);
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
    set(CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total.count()));
    set(CURLOPT_WRITEFUNCTION, &on_reply_bytes);
    set(CURLOPT_WRITEDATA, static_cast<void*>(&t));

    // curl would otherwise wait for "100 Continue" before a larger body.
    ok = ok && add_header(t, "Expect:");
    for (auto& line : req.headers) {
        ok = ok && add_header(t, line);
        wipe(line);
    }
    if (req.method == "GET") {
        set(CURLOPT_HTTPGET, 1L);
    } else if (req.method == "DELETE") {
        set(CURLOPT_CUSTOMREQUEST, "DELETE");
    } else {
        // POST and PUT send their body from memory; a POST without one
        // carries no content type (curl would add a form type).
        if (req.body) {
            t.body = std::move(*req.body);
            wipe(*req.body);
        } else {
            ok = ok && add_header(t, "Content-Type:");
        }
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.body.size()));
        set(CURLOPT_POSTFIELDS, t.body.c_str());
        if (req.method != "POST") set(CURLOPT_CUSTOMREQUEST, req.method.c_str());
    }
    set(CURLOPT_HTTPHEADER, t.headers.get());
    return ok;
}

std::string failure_text(const Transfer& t, CURLcode code) {
    if (t.too_large) return std::string(kReplyTooLargeText);
    if (t.error[0]) return t.error;
    return curl_easy_strerror(code);
}

}  // namespace http_client_parts

using namespace http_client_parts;

struct HttpClient::Impl {
    std::mutex mu;  // guards everything up to `thread`
    HttpLimits limits;
    std::vector<std::unique_ptr<Transfer>> queue;
    bool stop = false;
    Multi multi;
    std::thread thread;

    // Only the client's thread touches these.
    std::unordered_map<CURL*, std::unique_ptr<Transfer>> active;

    void run();
    void take_queue();
    void finish(CURL* easy, CURLcode code);
};

void HttpClient::Impl::take_queue() {
    std::vector<std::unique_ptr<Transfer>> incoming;
    {
        std::lock_guard lock(mu);
        incoming.swap(queue);
    }
    for (auto& t : incoming) {
        CURL* h = t->easy.get();
        if (curl_multi_add_handle(multi.get(), h) != CURLM_OK) {
            auto done = std::move(t->done);
            done(fail(CoreError::text("cannot start the request")));
            continue;
        }
        active.emplace(h, std::move(t));
    }
}

void HttpClient::Impl::finish(CURL* easy, CURLcode code) {
    curl_multi_remove_handle(multi.get(), easy);
    auto node = active.extract(easy);
    if (node.empty()) return;
    std::unique_ptr<Transfer> t = std::move(node.mapped());
    auto done = std::move(t->done);
    if (code != CURLE_OK) {
        std::string text = failure_text(*t, code);
        t.reset();
        return done(fail(CoreError::text(std::move(text))));
    }
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    HttpReply reply{status, std::move(t->reply)};
    t.reset();
    done(std::move(reply));
}

void HttpClient::Impl::run() {
    for (;;) {
        {
            std::lock_guard lock(mu);
            if (stop) break;
        }
        take_queue();
        int running = 0;
        curl_multi_perform(multi.get(), &running);
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left)) {
            if (msg->msg == CURLMSG_DONE) finish(msg->easy_handle, msg->data.result);
        }
        // Woken early by send() and by the destructor.
        curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
    }
    for (auto& [easy, t] : active) curl_multi_remove_handle(multi.get(), easy);
    active.clear();
}

HttpClient::HttpClient() : impl_(std::make_unique<Impl>()) {}

HttpClient::~HttpClient() {
    {
        std::lock_guard lock(impl_->mu);
        impl_->stop = true;
    }
    if (!impl_->thread.joinable()) return;
    curl_multi_wakeup(impl_->multi.get());
    // The last owner may let go from inside a `done`, on the thread itself.
    if (impl_->thread.get_id() == std::this_thread::get_id()) {
        impl_->thread.detach();
        (void)impl_.release();  // the thread still uses it; it ends at once
        return;
    }
    impl_->thread.join();
}

void HttpClient::set_limits(HttpLimits limits) {
    std::lock_guard lock(impl_->mu);
    impl_->limits = limits;
}

HttpLimits HttpClient::limits() const {
    std::lock_guard lock(impl_->mu);
    return impl_->limits;
}

void HttpClient::send(HttpRequest request, HttpDone done) {
    init_curl_once();
    auto t = std::make_unique<Transfer>();
    t->easy.reset(curl_easy_init());
    HttpLimits limits = this->limits();
    if (!t->easy || !configure(*t, request, limits)) {
        t.reset();
        return done(fail(CoreError::text("cannot set up the request")));
    }
    t->done = std::move(done);

    std::unique_lock lock(impl_->mu);
    if (impl_->stop) return;
    if (!impl_->multi) impl_->multi.reset(curl_multi_init());
    if (!impl_->multi) {
        lock.unlock();
        auto d = std::move(t->done);
        return d(fail(CoreError::text("cannot set up the request")));
    }
    impl_->queue.push_back(std::move(t));
    if (!impl_->thread.joinable()) {
        impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
    } else {
        curl_multi_wakeup(impl_->multi.get());
    }
}

}  // namespace corvane::shell
