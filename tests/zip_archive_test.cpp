// The web page's .zip: the checksum taken as blocks pass, and the bytes
// that go between and after the outputs, read back as an unzip reads them.
#include "zip_archive.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

std::uint64_t read_64(const std::string& bytes, std::size_t at)
{
    return read_32(bytes, at) | std::uint64_t{read_32(bytes, at + 4)} << 32;
}

struct Entry {
    std::string name;
    std::string data;
    std::uint32_t flags;
    DosTime when{};
    std::uint32_t external_attributes = 0;
    std::uint32_t made_by = 0;
};

// An archive as the page puts it together: each entry's local header and
// data, then every central record in order, then the end.
std::string archive_of(const std::vector<Entry>& outputs, DosTime when)
{
    ZipArchive archive;
    std::string bytes;
    std::string directory;
    for (const Entry& output : outputs) {
        ZipArchive::Headers headers;
        EXPECT_TRUE(archive.add(output.name, output.data.size(),
                                crc_of(output.data, output.data.size() + 1), when, headers));
        bytes += headers.local + output.data;
        directory += headers.central;
    }
    return bytes + directory + archive.finish();
}

// Where the central directory is, and how many entries it has, as the end
// records say: Zip64's where the classic one points to them.
struct Directory {
    std::uint64_t offset;
    std::uint64_t size;
    std::uint64_t entries;
};

Directory directory_of(const std::string& archive)
{
    const std::size_t end = archive.size() - 22;
    EXPECT_EQ(read_32(archive, end), 0x06054B50u);
    Directory found{read_32(archive, end + 16), read_32(archive, end + 12),
                    read_16(archive, end + 10)};
    EXPECT_EQ(read_16(archive, end + 8), read_16(archive, end + 10));
    if (found.entries == 0xFFFF || found.offset == 0xFFFFFFFFu || found.size == 0xFFFFFFFFu) {
        const std::size_t locator = end - 20;
        EXPECT_EQ(read_32(archive, locator), 0x07064B50u);
        const std::size_t record = read_64(archive, locator + 8);
        EXPECT_EQ(record, locator - 56);
        EXPECT_EQ(read_32(archive, record), 0x06064B50u);
        EXPECT_EQ(read_64(archive, record + 4), 44u);
        found = {read_64(archive, record + 48), read_64(archive, record + 40),
                 read_64(archive, record + 32)};
        EXPECT_EQ(read_64(archive, record + 24), found.entries);
        EXPECT_EQ(found.offset + found.size, record);
    } else {
        EXPECT_EQ(found.offset + found.size, end);
    }
    return found;
}

// Reads the archive the way an unzip does: from the end records to the
// central directory, from each of its entries (their Zip64 fields where
// they have them) to the local header, and checks that the two agree and
// the data's checksum holds.
std::vector<Entry> read_archive(const std::string& archive)
{
    const Directory found = directory_of(archive);
    std::size_t directory = found.offset;
    std::vector<Entry> entries;
    for (std::uint64_t index = 0; index < found.entries; ++index) {
        EXPECT_EQ(read_32(archive, directory), 0x02014B50u);
        const std::uint32_t flags = read_16(archive, directory + 8);
        EXPECT_EQ(read_16(archive, directory + 10), 0u); // stored
        const std::uint32_t crc = read_32(archive, directory + 16);
        std::uint64_t size = read_32(archive, directory + 20);
        EXPECT_EQ(read_32(archive, directory + 24), size);
        const std::uint32_t name_size = read_16(archive, directory + 28);
        const std::uint32_t extra_size = read_16(archive, directory + 30);
        const std::string name = archive.substr(directory + 46, name_size);
        std::uint64_t local = read_32(archive, directory + 42);
        std::size_t extra = directory + 46 + name_size;
        if (extra_size > 0) {
            EXPECT_EQ(read_16(archive, extra), 1u); // Zip64's
            extra += 4;
            if (size == 0xFFFFFFFFu) {
                size = read_64(archive, extra);
                EXPECT_EQ(read_64(archive, extra + 8), size);
                extra += 16;
            }
            if (local == 0xFFFFFFFFu)
                local = read_64(archive, extra);
        }
        EXPECT_EQ(read_32(archive, local), 0x04034B50u);
        EXPECT_EQ(read_16(archive, local + 6), flags);
        EXPECT_EQ(read_32(archive, local + 14), crc);
        EXPECT_EQ(read_16(archive, local + 26), name_size);
        EXPECT_EQ(archive.substr(local + 30, name_size), name);
        const std::uint32_t local_extra = read_16(archive, local + 28);
        EXPECT_EQ(local_extra != 0, size >= 0xFFFFFFFFu);
        // The time and the date, in that order, the same in both headers.
        const DosTime when{static_cast<std::uint16_t>(read_16(archive, directory + 12)),
                           static_cast<std::uint16_t>(read_16(archive, directory + 14))};
        EXPECT_EQ(read_16(archive, local + 10), when.time) << name;
        EXPECT_EQ(read_16(archive, local + 12), when.date) << name;
        const std::string data = archive.substr(local + 30 + name_size + local_extra, size);
        EXPECT_EQ(crc_of(data, 64), crc) << name;
        entries.push_back({name, data, flags, when, read_32(archive, directory + 38),
                           read_16(archive, directory + 4)});
        directory += 46 + name_size + extra_size;
    }
    EXPECT_EQ(directory, found.offset + found.size);
    return entries;
}

TEST(ZipArchive, HeadersAroundTheOutputsMakeAnArchive)
{
    const std::vector<Entry> outputs = {
        {"app.73k", std::string(1000, 'a'), 0},
        {"empty.73k", "", 0},
        {"caf\xc3\xa9.73k", "bytes", 1u << 11}, // a UTF-8 name says so
        {std::string(0xFFFF, 'n'), "the longest name", 0},
    };
    // 13:45:30 on 24 December 2026: a time and a date that cannot pass for
    // each other.
    const DosTime when{13 << 11 | 45 << 5 | 30 / 2, (2026 - 1980) << 9 | 12 << 5 | 24};
    const std::vector<Entry> entries = read_archive(archive_of(outputs, when));
    ASSERT_EQ(entries.size(), outputs.size());
    for (std::size_t index = 0; index < outputs.size(); ++index) {
        SCOPED_TRACE(outputs[index].name.substr(0, 20));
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

TEST(ZipArchive, RefusesOnlyANameLongerThanTheFormatCanSay)
{
    ZipArchive archive;
    ZipArchive::Headers headers;
    EXPECT_FALSE(archive.add(std::string(0x10000, 'n'), 1, 0, DosTime(), headers));
    EXPECT_TRUE(archive.add("next.73k", 1, 0, DosTime(), headers));
}

// Whether `command`, run through the shell, exits with 0.
bool succeeds(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// The archive's file read by every unzip on this machine that can: Info-ZIP's,
// Python's zipfile, libarchive's bsdtar and 7-Zip, each told to list (and
// `test`, where the data is there to read) and to print `entry`, which must
// be `data`. Names what failed; nothing where all agreed.
std::string read_by_every_unzip(const std::string& file, std::size_t entries,
                                const std::string& entry, const std::string& data, bool test)
{
    const std::string count = std::to_string(entries);
    struct Reader {
        const char* tool;
        std::string listed;  // prints the number of entries
        std::string printed; // prints `entry`'s data
        std::string tested;  // checks every entry's checksum
    };
    const std::vector<Reader> readers = {
        {"unzip", "unzip -Z1 '" + file + "' | wc -l", "unzip -p '" + file + "' '" + entry + "'",
         "unzip -tqq '" + file + "'"},
        {"/usr/bin/python3",
         "/usr/bin/python3 -c 'import sys, zipfile; print(len(zipfile.ZipFile(sys.argv[1]).infolist()))' '" +
             file + "'",
         "/usr/bin/python3 -c 'import sys, zipfile; sys.stdout.buffer.write(zipfile.ZipFile(sys.argv[1]).read(sys.argv[2]))' '" +
             file + "' '" + entry + "'",
         "/usr/bin/python3 -c 'import sys, zipfile; sys.exit(zipfile.ZipFile(sys.argv[1]).testzip() is not None)' '" +
             file + "'"},
        {"bsdtar", "bsdtar -tf '" + file + "' | wc -l", "bsdtar -xOf '" + file + "' '" + entry + "'",
         ""},
        {"7z", "7z l -slt '" + file + "' | grep -c '^Path = ' | awk '{ print $1 - 1 }'",
         "7z e -so '" + file + "' '" + entry + "'", "7z t '" + file + "'"},
    };
    std::string failures;
    for (const Reader& reader : readers) {
        if (!succeeds("command -v " + std::string(reader.tool)))
            continue;
        const auto output_of = [](const std::string& command) {
            std::string text;
            FILE* pipe = popen(command.c_str(), "r");
            char buffer[4096];
            for (std::size_t got; pipe && (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
                text.append(buffer, got);
            if (pipe)
                pclose(pipe);
            return text;
        };
        if (output_of(reader.listed) != count + "\n")
            failures += std::string(" ") + reader.tool + " lists " + output_of(reader.listed);
        if (output_of(reader.printed) != data)
            failures += std::string(" ") + reader.tool + " reads " + entry + " wrong;";
        if (test && !reader.tested.empty() && !succeeds(reader.tested))
            failures += std::string(" ") + reader.tool + " finds the archive broken;";
    }
    return failures;
}

TEST(ZipArchive, MoreEntriesThanTheClassicFormatHoldsTakeZip64)
{
    // 70,000 entries: past the classic format's 65,535.
    std::vector<Entry> outputs;
    for (int index = 0; index < 70000; ++index)
        outputs.push_back({"f" + std::to_string(index) + ".73k", std::to_string(index * 7), 0});
    const std::string bytes = archive_of(outputs, DosTime());
    const std::vector<Entry> entries = read_archive(bytes);
    ASSERT_EQ(entries.size(), outputs.size());
    EXPECT_EQ(entries.back().data, outputs.back().data);
    const std::string file = ::testing::TempDir() + "/flashmorph-many.zip";
    FILE* written = std::fopen(file.c_str(), "wb");
    ASSERT_NE(written, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), written);
    ASSERT_EQ(std::fclose(written), 0);
    EXPECT_EQ(read_by_every_unzip(file, outputs.size(), "f69999.73k", outputs.back().data, true), "");
    std::remove(file.c_str());
}

TEST(ZipArchive, AnEntryOrAnOffsetPastFourGibibytesTakesZip64)
{
    // An entry of 4 GiB and a byte, then a small one that starts past it:
    // a sparse file of zeros holds the large one's data.
    const std::uint64_t large = (std::uint64_t{4} << 30) + 1;
    Crc32 zeros;
    const std::string block(1 << 20, '\0');
    for (std::uint64_t done = 0; done < large; done += block.size())
        zeros.update(block.data(), static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), large - done)));
    ZipArchive archive;
    ZipArchive::Headers first;
    ZipArchive::Headers second;
    ASSERT_TRUE(archive.add("large.73k", large, zeros.value(), DosTime(), first));
    ASSERT_TRUE(archive.add("after.73k", 5, crc_of("after", 5), DosTime(), second));
    const std::string file = ::testing::TempDir() + "/flashmorph-large.zip";
    FILE* written = std::fopen(file.c_str(), "wb");
    ASSERT_NE(written, nullptr);
    std::fwrite(first.local.data(), 1, first.local.size(), written);
    ASSERT_EQ(fseeko(written, static_cast<off_t>(large), SEEK_CUR), 0); // zeros, as holes
    const std::string rest = second.local + "after" + first.central + second.central + archive.finish();
    std::fwrite(rest.data(), 1, rest.size(), written);
    ASSERT_EQ(std::fclose(written), 0);
    // Listing and the small entry take no pass over the zeros.
    EXPECT_EQ(read_by_every_unzip(file, 2, "after.73k", "after", false), "");
    std::remove(file.c_str());
}

} // namespace
} // namespace flashmorph::web
