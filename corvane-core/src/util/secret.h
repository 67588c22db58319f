#pragma once

// Secrets in memory: passwords, passphrases and private-key text are wiped
// before their memory goes back to the allocator.

#include <string>
#include <utility>

namespace corvane {

// Overwrites a secret's bytes, including spare capacity, and empties it.
void wipe(std::string& secret);

// Holds a secret and wipes it when it goes out of scope.
class SecretString {
  public:
    SecretString() = default;
    explicit SecretString(std::string s) : s_(std::move(s)) {}
    // A moved-from short string keeps its bytes in its inline buffer, so it
    // is wiped too.
    SecretString(SecretString&& o) noexcept : s_(std::move(o.s_)) { wipe(o.s_); }
    SecretString& operator=(SecretString&& o) noexcept {
        if (this != &o) {
            wipe(s_);
            s_ = std::move(o.s_);
            wipe(o.s_);
        }
        return *this;
    }
    SecretString(const SecretString&) = delete;
    SecretString& operator=(const SecretString&) = delete;
    ~SecretString() { wipe(s_); }
    std::string& get() { return s_; }
    const std::string& get() const { return s_; }

  private:
    std::string s_;
};

}  // namespace corvane
