/*
 * Checksums outputs block by block and builds the archive bytes that go around them, without
 * touching the output data itself. The tables computed at the top drive the checksum, and the
 * little-endian writers lay out every header field. Adding an entry returns its local header and
 * records the same facts, which finishing later replays as the central directory. Both rest on one
 * running size, so entries must be written in the order they were added, each header directly
 * followed by its data.
 */
#include "zip_archive.hpp"

#include <array>
#include <ctime>

namespace flashmorph::web {

namespace {

// Eight tables, so that the checksum takes eight bytes a step: it runs over
// every byte a batch converts.
using CrcTables = std::array<std::array<std::uint32_t, 256>, 8>;

constexpr CrcTables make_crc_tables()
{
    constexpr std::uint32_t polynomial = 0xEDB88320u; // zip's, bit-reversed
    CrcTables tables{};
    for (std::uint32_t byte = 0; byte < 256; ++byte) {
        std::uint32_t crc = byte;
        // Shifts one byte through the polynomial bit by bit. Byte 128 becomes 1 after seven
        // shifts, and the eighth leaves 0xEDB88320.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) != 0 ? (crc >> 1) ^ polynomial : crc >> 1;
        tables[0][byte] = crc;
    }
    // Each further table advances the one before by a zero byte, so table k gives the effect of a
    // byte with k more behind it. Table 0 must be complete first, as the lookup may land on any of
    // its entries.
    for (std::size_t byte = 0; byte < 256; ++byte)
        for (std::size_t table = 1; table < tables.size(); ++table)
            tables[table][byte] = (tables[table - 1][byte] >> 8) ^
                                  tables[0][tables[table - 1][byte] & 0xFF];
    return tables;
}

constexpr CrcTables crc_tables = make_crc_tables();

// Assembled from single bytes, so neither alignment nor the host's byte order matters. The casts
// keep the shift by 24 out of signed arithmetic.
std::uint32_t little_endian_32(const unsigned char* bytes)
{
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// Low byte first: 0x1234 goes out as 34 12. Bits above the sixteenth are dropped.
void put_16(std::string& out, std::uint32_t value)
{
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}

void put_32(std::string& out, std::uint32_t value)
{
    put_16(out, value & 0xFFFF);
    put_16(out, value >> 16);
}

constexpr std::uint32_t local_header_signature = 0x04034B50;
constexpr std::uint32_t central_header_signature = 0x02014B50;
constexpr std::uint32_t end_record_signature = 0x06054B50;
constexpr std::size_t local_header_size = 30;
constexpr std::uint32_t version = 20; // 2.0: all that stored entries need
// Made on Unix: unzip then takes the names as the UTF-8 they are, where an
// archive made on MS-DOS gets them read in an old code page, and gives the
// files the usual permissions.
constexpr std::uint32_t made_by = 3 << 8 | version;
constexpr std::uint32_t regular_file_attributes = 0100644u << 16;
constexpr std::uint32_t utf8_name_flag = 1 << 11;
constexpr std::uint32_t stored = 0;
// The classic format's fields are 32 and 16 bits wide; all ones in them
// would announce the zip64 extension.
constexpr std::uint64_t largest_offset = 0xFFFFFFFEu;
constexpr std::size_t most_entries = 0xFFFF;
constexpr std::size_t longest_name = 0xFFFF;

// ASCII names read the same in either encoding and need no flag. Both headers call this, so their
// flags agree.
std::uint32_t flags_for(std::string_view name)
{
    for (const char character : name)
        if (static_cast<unsigned char>(character) >= 0x80)
            return utf8_name_flag;
    return 0;
}

} // namespace

// The state is kept uninverted between calls, and value() inverts only a copy, so blocks may split
// anywhere.
void Crc32::update(const char* data, std::size_t size)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    const CrcTables& t = crc_tables;
    std::uint32_t crc = state_;
    for (; size >= 8; size -= 8, bytes += 8) {
        const std::uint32_t low = crc ^ little_endian_32(bytes);
        const std::uint32_t high = little_endian_32(bytes + 4);
        // The first byte has seven behind it and takes table 7; the last has none and takes table
        // 0.
        crc = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^
              t[4][low >> 24] ^ t[3][high & 0xFF] ^ t[2][(high >> 8) & 0xFF] ^
              t[1][(high >> 16) & 0xFF] ^ t[0][high >> 24];
    }
    // Up to seven bytes remain: nine bytes make one round above and one here.
    for (; size > 0; --size, ++bytes)
        crc = t[0][(crc ^ *bytes) & 0xFF] ^ (crc >> 8);
    state_ = crc;
}

DosTime dos_time_now()
{
    const std::time_t now = std::time(nullptr);
    const std::tm* local = std::localtime(&now);
    DosTime when;
    // tm_year counts from 1900, and the seven year bits reach from 1980 to 2107.
    if (local == nullptr || local->tm_year < 80 || local->tm_year > 80 + 127)
        return when; // a clock the format cannot show
    // Seconds are halved to fit five bits: 13:45:30 gives 0x6DAF.
    when.time = static_cast<std::uint16_t>(local->tm_hour << 11 | local->tm_min << 5 |
                                           local->tm_sec / 2);
    when.date = static_cast<std::uint16_t>((local->tm_year - 80) << 9 |
                                           (local->tm_mon + 1) << 5 | local->tm_mday);
    return when;
}

std::string ZipArchive::add(std::string_view name, std::uint64_t size, std::uint32_t crc,
                            DosTime when)
{
    const std::uint64_t offset = size_;
    // A seven-byte name with 1000 bytes of data ends at 30 + 7 + 1000 = 1037, the next entry's
    // offset.
    const std::uint64_t end = offset + local_header_size + name.size() + size;
    if (overflowed_ || entries_.size() == most_entries || name.size() > longest_name ||
        end > largest_offset) {
        // One refusal is final: smaller entries are refused too, and finish() returns nothing,
        // rather than an archive lacking an output.
        overflowed_ = true;
        return {};
    }
    size_ = end;
    entries_.push_back({std::string(name), static_cast<std::uint32_t>(size), crc,
                        static_cast<std::uint32_t>(offset), when});

    std::string header;
    put_32(header, local_header_signature);
    put_16(header, version);
    put_16(header, flags_for(name));
    put_16(header, stored);
    put_16(header, when.time);
    put_16(header, when.date);
    put_32(header, crc);
    put_32(header, static_cast<std::uint32_t>(size)); // stored: as large as it is
    put_32(header, static_cast<std::uint32_t>(size));
    put_16(header, static_cast<std::uint32_t>(name.size()));
    put_16(header, 0); // no extra field
    header += name;
    return header;
}

// With no entries this is just the 22-byte end record.
std::string ZipArchive::finish() const
{
    if (overflowed_)
        return {};
    std::string directory;
    for (const Entry& entry : entries_) {
        put_32(directory, central_header_signature);
        put_16(directory, made_by);
        put_16(directory, version);
        put_16(directory, flags_for(entry.name));
        put_16(directory, stored);
        put_16(directory, entry.when.time);
        put_16(directory, entry.when.date);
        put_32(directory, entry.crc);
        put_32(directory, entry.size);
        put_32(directory, entry.size);
        put_16(directory, static_cast<std::uint32_t>(entry.name.size()));
        put_16(directory, 0); // no extra field
        put_16(directory, 0); // no comment
        put_16(directory, 0); // on the first disk
        put_16(directory, 0); // no internal attributes
        put_32(directory, regular_file_attributes);
        put_32(directory, entry.offset);
        directory += entry.name;
    }
    // Measured before the end record joins the same string, as that record is not part of the
    // directory.
    const auto directory_size = static_cast<std::uint32_t>(directory.size());
    put_32(directory, end_record_signature);
    put_16(directory, 0); // this disk
    put_16(directory, 0); // the directory's disk
    put_16(directory, static_cast<std::uint32_t>(entries_.size()));
    put_16(directory, static_cast<std::uint32_t>(entries_.size()));
    put_32(directory, directory_size);
    // The directory starts where the last entry's data ends.
    put_32(directory, static_cast<std::uint32_t>(size_));
    put_16(directory, 0); // no comment
    return directory;
}

} // namespace flashmorph::web
