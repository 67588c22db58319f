// Names as the page gets and sends them: any bytes, written into a local or
// remote listing entry's JSON text and read back as the bridge reads a message,
// or into a listing's piece and read back as its reader reads it, come back
// exactly; any JSON string the page sends that reads writes back to text
// that reads to the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "files/listing_pieces.h"
#include "files/sftp_entry.h"
#include "ipc/bridge.h"
#include "json/json_reader.h"
#include "json/json_text.h"
#include "sftp/remote_entry.h"

namespace {

corvane::json::Read<std::string> read_string(std::string_view text) {
    return corvane::json::read_document(text, corvane::json::Options{.byte_escapes = true},
                                        [](corvane::json::Reader& r) { return r.string(); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);

    // The bytes as a listed name, of a local listing and as a remote
    // listing makes its entry: the answer's text is UTF-8 and gives them
    // back.
    corvane::sftp::Attributes attrs;
    attrs.size = 1;
    attrs.mtime = 2;
    const corvane::files::SftpEntry entries[] = {
        {bytes, "/d/" + bytes, false, false, 1, 2, std::nullopt},
        corvane::sftp::make_sftp_entry("/d", bytes, attrs),
    };
    for (const auto& entry : entries) {
        const std::string text = corvane::json::write_compact(corvane::files::to_json(entry));
        if (!corvane::json::valid_utf8(text)) __builtin_trap();
        const auto read = corvane::shell::read_page_message(text);
        if (!read.fault.empty() || read.value.value("name", std::string()) != bytes ||
            read.value.value("path", std::string()) != "/d/" + bytes)
            __builtin_trap();
        corvane::files::PieceWriter writer;
        writer.add(corvane::files::piece_entry(entry));
        std::vector<corvane::files::SftpEntry> back;
        if (!corvane::files::read_piece(writer.take(), "/d/", back) || back.size() != 1 ||
            back[0].name != bytes || back[0].path != "/d/" + bytes)
            __builtin_trap();
    }

    // The bytes as a string the page sent.
    if (auto sent = read_string(bytes)) {
        auto again = read_string(corvane::json::quote(*sent));
        if (!again || *again != *sent) __builtin_trap();
    }
    return 0;
}
