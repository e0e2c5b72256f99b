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

// An archive of stored (uncompressed) entries, of any number and size: in
// the classic format that every unzip reads while it can say them, with
// Zip64's fields for an entry, and its end records for the archive, where
// they are past 4 GiB or 65,535 entries. It holds no entry: each entry's
// central directory record is handed out with its local header, for the
// page to keep beside its data, so that a batch of any size takes the same
// few bytes here.
class ZipArchive {
public:
    struct Headers {
        std::string local;   // before the entry's data
        std::string central; // its record in the central directory
    };

    // The headers of the next entry: `name` (UTF-8), which the data of
    // `size` bytes with checksum `crc` follows. False, and nothing added,
    // where the name is longer than the format can say (65,535 bytes).
    bool add(std::string_view name, std::uint64_t size, std::uint32_t crc, DosTime when,
             Headers& headers);

    // What follows the central directory, which the entries' records make,
    // in the order they were added, after the last entry's data.
    std::string finish() const;

private:
    std::uint64_t entries_ = 0;
    std::uint64_t size_ = 0;      // of every local header and data so far
    std::uint64_t directory_ = 0; // of every central record so far
};

} // namespace flashmorph::web

#endif
