#pragma once

// The file thread: work that waits on the disk or computes for long (key
// generation, key files with a costly passphrase derivation, copies of
// local files) runs here instead of on the main loop, so no window and no
// page waits for it. Jobs run one at a time, in the order they were posted,
// on a strand of the blocking pool: never on a runtime worker, which must
// not block.

#include <functional>

namespace corvane::shell {

void post_file_work(std::move_only_function<void()> job);

// Whether the caller is a job of the file thread.
bool on_file_thread();

// The record thread: the same for the record files (hosts, forward rules,
// snippets), a strand of its own so that a long copy or key generation on
// the file thread never holds up a list of hosts, and a large list never
// holds the main loop.
void post_record_work(std::move_only_function<void()> job);
bool on_record_thread();

}  // namespace corvane::shell
