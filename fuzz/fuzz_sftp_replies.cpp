// Feeds arbitrary bytes to the SFTP client's reply reading: the framing,
// cut into pieces where the input's first bytes say (so split and joined
// replies both occur), and every whole packet through the reader of its
// kind (version, limits, status, handle, data, names with the entries made
// from them, attributes). Whatever the split, the same packets must come
// out.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "json/json_text.h"
#include "sftp/remote_entry.h"
#include "sftp/reply_reader.h"
#include "sftp/sftp_wire.h"

namespace {

using namespace corvane::sftp;

void read_packet(std::span<const std::uint8_t> packet) {
    if (packet.empty()) return;
    const auto type = static_cast<PacketType>(packet[0]);
    const auto body = packet.subspan(1);
    if (type == PacketType::Version) {
        (void)read_version(body);
        return;
    }
    if (body.size() < 4) return;
    const auto rest = body.subspan(4);
    switch (type) {
        case PacketType::Status:
            (void)read_status(rest);
            break;
        case PacketType::Handle:
            (void)read_handle(rest);
            break;
        case PacketType::Data:
            (void)read_data(rest);
            break;
        case PacketType::ExtendedReply:
            (void)read_limits(rest);
            break;
        case PacketType::Attrs: {
            FieldReader r(rest);
            if (auto a = read_attrs(r))
                (void)corvane::json::write_compact(to_json(make_sftp_stat(*a)));
            break;
        }
        case PacketType::Name:
            if (auto names = read_names(rest)) {
                for (const auto& n : *names) {
                    // A name keeps its bytes, UTF-8 or not: the project's
                    // writer writes them, where nlohmann's dump refuses.
                    (void)corvane::json::write_compact(
                        to_json(make_sftp_entry("/d", n.filename, n.attrs)));
                }
            }
            break;
        default:
            break;
    }
}

std::vector<std::vector<std::uint8_t>> packets_of(std::span<const std::uint8_t> stream,
                                                  std::span<const std::uint8_t> cuts) {
    std::vector<std::vector<std::uint8_t>> out;
    ReplyReader reader;
    auto take = [&](std::span<const std::uint8_t> p) {
        out.emplace_back(p.begin(), p.end());
        read_packet(p);
    };
    std::size_t pos = 0;
    for (std::uint8_t c : cuts) {
        const std::size_t n = std::min<std::size_t>(c, stream.size() - pos);
        reader.feed(stream.subspan(pos, n), take);
        pos += n;
    }
    reader.feed(stream.subspan(pos), take);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    // The first byte counts the piece sizes that follow it.
    const std::size_t ncuts = std::min<std::size_t>(data[0], size - 1);
    const std::span<const std::uint8_t> cuts(data + 1, ncuts);
    const std::span<const std::uint8_t> stream(data + 1 + ncuts, size - 1 - ncuts);
    const auto whole = packets_of(stream, {});
    if (packets_of(stream, cuts) != whole) __builtin_trap();
    return 0;
}
