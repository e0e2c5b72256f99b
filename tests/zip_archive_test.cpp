// The web page's .zip: the checksum taken as blocks pass, and the bytes
// that go between and after the outputs, read back as an unzip reads them.
#include "zip_archive.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace flashmorph::web {
namespace {

std::uint32_t crc_of(const std::string& data, std::size_t piece)
{
    Crc32 crc;
    for (std::size_t start = 0; start < data.size(); start += piece)
        crc.update(data.data() + start, std::min(piece, data.size() - start));
    return crc.value();
}

TEST(Crc32, MatchesZipsChecksumHoweverTheBlocksSplit)
{
    // The check value of CRC-32/ISO-HDLC, the one zip uses.
    EXPECT_EQ(crc_of("", 1), 0u);
    EXPECT_EQ(crc_of("123456789", 9), 0xCBF43926u);
    std::string long_text;
    for (int index = 0; index < 1000; ++index)
        long_text += static_cast<char>(index * 7 + 3);
    const std::uint32_t whole = crc_of(long_text, long_text.size());
    for (const std::size_t piece : {1, 3, 7, 8, 9, 64, 999})
        EXPECT_EQ(crc_of(long_text, piece), whole) << "in pieces of " << piece;
    EXPECT_EQ(crc_of("The quick brown fox jumps over the lazy dog", 43), 0x414FA339u);
}

std::uint32_t read_16(const std::string& bytes, std::size_t at)
{
    return static_cast<unsigned char>(bytes.at(at)) |
           static_cast<unsigned char>(bytes.at(at + 1)) << 8;
}

std::uint32_t read_32(const std::string& bytes, std::size_t at)
{
    return read_16(bytes, at) | read_16(bytes, at + 2) << 16;
}

struct Entry {
    std::string name;
    std::string data;
    std::uint32_t flags;
    DosTime when{};
    std::uint32_t external_attributes = 0;
    std::uint32_t made_by = 0;
};

// Reads the archive the way an unzip does: from the end record to the
// central directory, from each of its entries to the local header, and
// checks that the two agree and the data's checksum holds.
std::vector<Entry> read_archive(const std::string& archive)
{
    const std::size_t end = archive.size() - 22;
    EXPECT_EQ(read_32(archive, end), 0x06054B50u);
    const std::uint32_t count = read_16(archive, end + 10);
    EXPECT_EQ(read_16(archive, end + 8), count);
    std::size_t directory = read_32(archive, end + 16);
    EXPECT_EQ(directory + read_32(archive, end + 12), end);
    std::vector<Entry> entries;
    for (std::uint32_t index = 0; index < count; ++index) {
        EXPECT_EQ(read_32(archive, directory), 0x02014B50u);
        const std::uint32_t flags = read_16(archive, directory + 8);
        EXPECT_EQ(read_16(archive, directory + 10), 0u); // stored
        const std::uint32_t crc = read_32(archive, directory + 16);
        const std::uint32_t size = read_32(archive, directory + 20);
        EXPECT_EQ(read_32(archive, directory + 24), size);
        const std::uint32_t name_size = read_16(archive, directory + 28);
        const std::string name = archive.substr(directory + 46, name_size);
        const std::size_t local = read_32(archive, directory + 42);
        EXPECT_EQ(read_32(archive, local), 0x04034B50u);
        EXPECT_EQ(read_16(archive, local + 6), flags);
        EXPECT_EQ(read_32(archive, local + 14), crc);
        EXPECT_EQ(read_32(archive, local + 22), size);
        EXPECT_EQ(read_16(archive, local + 26), name_size);
        EXPECT_EQ(archive.substr(local + 30, name_size), name);
        // The time and the date, in that order, the same in both headers.
        const DosTime when{static_cast<std::uint16_t>(read_16(archive, directory + 12)),
                           static_cast<std::uint16_t>(read_16(archive, directory + 14))};
        EXPECT_EQ(read_16(archive, local + 10), when.time) << name;
        EXPECT_EQ(read_16(archive, local + 12), when.date) << name;
        const std::string data = archive.substr(local + 30 + name_size, size);
        EXPECT_EQ(crc_of(data, 64), crc) << name;
        entries.push_back({name, data, flags, when, read_32(archive, directory + 38),
                           read_16(archive, directory + 4)});
        directory += 46 + name_size;
    }
    return entries;
}

TEST(ZipArchive, HeadersAroundTheOutputsMakeAnArchive)
{
    const std::vector<Entry> outputs = {
        {"app.73k", std::string(1000, 'a'), 0},
        {"empty.73k", "", 0},
        {"caf\xc3\xa9.73k", "bytes", 1u << 11}, // a UTF-8 name says so
    };
    // 13:45:30 on 24 December 2026: a time and a date that cannot pass for
    // each other.
    const DosTime when{13 << 11 | 45 << 5 | 30 / 2, (2026 - 1980) << 9 | 12 << 5 | 24};
    ZipArchive archive;
    std::string bytes;
    for (const Entry& output : outputs)
        bytes += archive.add(output.name, output.data.size(),
                             crc_of(output.data, output.data.size() + 1), when) +
                 output.data;
    bytes += archive.finish();
    const std::vector<Entry> entries = read_archive(bytes);
    ASSERT_EQ(entries.size(), outputs.size());
    for (std::size_t index = 0; index < outputs.size(); ++index) {
        SCOPED_TRACE(outputs[index].name);
        EXPECT_EQ(entries[index].name, outputs[index].name);
        EXPECT_EQ(entries[index].data, outputs[index].data);
        EXPECT_EQ(entries[index].flags, outputs[index].flags);
        EXPECT_EQ(entries[index].when.time, when.time);
        EXPECT_EQ(entries[index].when.date, when.date);
        // Made on Unix, a plain file of mode 0644 in the attributes' high
        // half: unpacked, it is readable, not 0000.
        EXPECT_EQ(entries[index].made_by >> 8, 3u);
        EXPECT_EQ(entries[index].external_attributes >> 16, 0100644u);
    }
}

TEST(ZipArchive, TheTimeNowIsTodaysLocalDate)
{
    // Read back as an unzip reads it: the year from 1980, the month from 1.
    const auto local_date = [] {
        const std::time_t moment = std::time(nullptr);
        char text[16];
        std::strftime(text, sizeof text, "%Y-%m-%d", std::localtime(&moment));
        return std::string(text);
    };
    // Either side of the call, should it straddle midnight.
    const std::string before = local_date();
    const DosTime now = dos_time_now();
    const std::string after = local_date();
    char read[16];
    std::snprintf(read, sizeof read, "%04u-%02u-%02u", 1980u + (now.date >> 9),
                  (now.date >> 5) & 0x0Fu, now.date & 0x1Fu);
    EXPECT_TRUE(read == before || read == after) << read << " on " << before;
    EXPECT_LT(now.time >> 11, 24u);
    EXPECT_LT((now.time >> 5) & 0x3Fu, 60u);
}

TEST(ZipArchive, RefusesWhatTheFormatCannotSay)
{
    // Past 4 GiB an offset no longer fits the classic format's fields.
    ZipArchive archive;
    EXPECT_FALSE(archive.add("first.73k", 3u << 30, 0, DosTime()).empty());
    EXPECT_TRUE(archive.add("second.73k", 1u << 30, 0, DosTime()).empty());
    EXPECT_TRUE(archive.add("small.73k", 10, 0, DosTime()).empty());
    EXPECT_TRUE(archive.finish().empty());

    ZipArchive one_too_large;
    EXPECT_TRUE(one_too_large.add("huge.73k", std::uint64_t{5} << 30, 0, DosTime()).empty());
    EXPECT_TRUE(one_too_large.finish().empty());

    ZipArchive most_entries;
    for (int index = 0; index < 0xFFFF; ++index)
        ASSERT_FALSE(most_entries.add("a", 0, 0, DosTime()).empty());
    EXPECT_TRUE(most_entries.add("a", 0, 0, DosTime()).empty());
}

} // namespace
} // namespace flashmorph::web
