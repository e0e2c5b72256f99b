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

void put_64(std::string& out, std::uint64_t value)
{
    put_32(out, static_cast<std::uint32_t>(value & 0xFFFFFFFFu));
    put_32(out, static_cast<std::uint32_t>(value >> 32));
}

constexpr std::uint32_t local_header_signature = 0x04034B50;
constexpr std::uint32_t central_header_signature = 0x02014B50;
constexpr std::uint32_t end_record_signature = 0x06054B50;
constexpr std::uint32_t zip64_end_record_signature = 0x06064B50;
constexpr std::uint32_t zip64_locator_signature = 0x07064B50;
constexpr std::size_t zip64_end_record_size = 56;
// 2.0: all that stored entries need; 4.5: Zip64's fields.
constexpr std::uint32_t version = 20;
constexpr std::uint32_t zip64_version = 45;
// Made on Unix: unzip then takes the names as the UTF-8 they are, where an
// archive made on MS-DOS gets them read in an old code page, and gives the
// files the usual permissions.
constexpr std::uint32_t made_on_unix = 3 << 8;
constexpr std::uint32_t regular_file_attributes = 0100644u << 16;
constexpr std::uint32_t utf8_name_flag = 1 << 11;
constexpr std::uint32_t stored = 0;
constexpr std::uint32_t zip64_extra_tag = 0x0001;
// What the classic format's fields can say; all ones in one says that
// Zip64's field holds it instead.
constexpr std::uint64_t classic_largest = 0xFFFFFFFFu;
constexpr std::uint64_t classic_most_entries = 0xFFFF;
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

// A 32-bit field, or all ones where Zip64's field says it.
std::uint32_t classic(std::uint64_t value)
{
    return value >= classic_largest ? static_cast<std::uint32_t>(classic_largest)
                                    : static_cast<std::uint32_t>(value);
}

// The fields that a local header and a central record share, from the
// version needed to the name's length: the two must agree.
void put_shared_fields(std::string& out, std::uint32_t needed, std::string_view name,
                       DosTime when, std::uint32_t crc, std::uint64_t size)
{
    put_16(out, needed);
    put_16(out, flags_for(name));
    put_16(out, stored);
    put_16(out, when.time);
    put_16(out, when.date);
    put_32(out, crc);
    put_32(out, classic(size)); // stored: as large as it is
    put_32(out, classic(size));
    put_16(out, static_cast<std::uint32_t>(name.size()));
}

// A Zip64 extra field that holds `values` (each 8 bytes), after its tag.
void put_zip64_field(std::string& out, const std::string& values)
{
    put_16(out, zip64_extra_tag);
    put_16(out, static_cast<std::uint32_t>(values.size()));
    out += values;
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

bool ZipArchive::add(std::string_view name, std::uint64_t size, std::uint32_t crc, DosTime when,
                     Headers& headers)
{
    if (name.size() > longest_name)
        return false;
    const std::uint64_t offset = size_;
    const bool large = size >= classic_largest;
    const bool far = offset >= classic_largest;
    const std::uint32_t needed = large || far ? zip64_version : version;

    // A Zip64 field holds, in order, each of the sizes and the offset that
    // the header's own field cannot; the local header's, the sizes alone.
    std::string sizes;
    if (large) {
        put_64(sizes, size);
        put_64(sizes, size);
    }
    std::string extra = sizes;
    if (far)
        put_64(extra, offset);

    std::string& local = headers.local;
    local.clear();
    put_32(local, local_header_signature);
    put_shared_fields(local, needed, name, when, crc, size);
    put_16(local, sizes.empty() ? 0 : static_cast<std::uint32_t>(4 + sizes.size()));
    local += name;
    if (!sizes.empty())
        put_zip64_field(local, sizes);

    std::string& central = headers.central;
    central.clear();
    put_32(central, central_header_signature);
    put_16(central, made_on_unix | needed);
    put_shared_fields(central, needed, name, when, crc, size);
    put_16(central, extra.empty() ? 0 : static_cast<std::uint32_t>(4 + extra.size()));
    put_16(central, 0); // no comment
    put_16(central, 0); // on the first disk
    put_16(central, 0); // no internal attributes
    put_32(central, regular_file_attributes);
    put_32(central, classic(offset));
    central += name;
    if (!extra.empty())
        put_zip64_field(central, extra);

    ++entries_;
    size_ += local.size() + size;
    directory_ += central.size();
    return true;
}

std::string ZipArchive::finish() const
{
    std::string end;
    const bool zip64 = entries_ >= classic_most_entries || size_ >= classic_largest ||
                       directory_ >= classic_largest;
    if (zip64) {
        // Zip64's end record, right after the central directory, and where
        // it is.
        const std::uint64_t record = size_ + directory_;
        put_32(end, zip64_end_record_signature);
        put_64(end, zip64_end_record_size - 12); // the record's size, less these 12 bytes
        put_16(end, made_on_unix | zip64_version);
        put_16(end, zip64_version);
        put_32(end, 0); // this disk
        put_32(end, 0); // the directory's disk
        put_64(end, entries_);
        put_64(end, entries_);
        put_64(end, directory_);
        put_64(end, size_);
        put_32(end, zip64_locator_signature);
        put_32(end, 0); // the disk of Zip64's end record
        put_64(end, record);
        put_32(end, 1); // disks in all
    }
    const auto entries = static_cast<std::uint32_t>(
        entries_ >= classic_most_entries ? classic_most_entries : entries_);
    put_32(end, end_record_signature);
    put_16(end, 0); // this disk
    put_16(end, 0); // the directory's disk
    put_16(end, entries);
    put_16(end, entries);
    put_32(end, classic(directory_));
    put_32(end, classic(size_));
    put_16(end, 0); // no comment
    return end;
}

} // namespace flashmorph::web
