// The .zip that carries a batch of outputs from the web page. The page
// keeps every output as it was converted and puts the archive together from
// them and the few bytes made here: each entry's header before its data,
// the central directory after the last. So no output is copied or read a
// second time to archive it, and the page's memory holds only headers.
#ifndef FLASHMORPH_WEB_ZIP_ARCHIVE_HPP
#define FLASHMORPH_WEB_ZIP_ARCHIVE_HPP

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace flashmorph::web {

// The CRC-32 that zip records for each entry, updated as the blocks pass.
class Crc32 {
public:
    void update(const char* data, std::size_t size);
    std::uint32_t value() const { return ~state_; }

private:
    std::uint32_t state_ = 0xFFFFFFFFu;
};

// When an entry was written, as zip records it: MS-DOS local time.
struct DosTime {
    std::uint16_t time = 0;
    std::uint16_t date = (1 << 5) | 1; // 1 January 1980, the first DOS day
};

// The system's local time now, where the archive is made.
DosTime dos_time_now();

// An archive of stored (uncompressed) entries, in the classic format that
// every unzip reads: at most 65,535 entries and 4 GiB in all.
class ZipArchive {
public:
    // The local header of the next entry: `name` (UTF-8), which the data of
    // `size` bytes with checksum `crc` follows. Empty, and nothing added,
    // where the archive would grow past what the format can say.
    std::string add(std::string_view name, std::uint64_t size, std::uint32_t crc, DosTime when);

    // The central directory and its end record, which follow the last
    // entry's data; empty where an entry could not be added.
    std::string finish() const;

private:
    struct Entry {
        std::string name;
        std::uint32_t size;
        std::uint32_t crc;
        std::uint32_t offset; // of its local header
        DosTime when;
    };
    std::vector<Entry> entries_;
    std::uint64_t size_ = 0; // of everything added so far
    bool overflowed_ = false;
};

} // namespace flashmorph::web

#endif
