// Helpers shared by the in-process and the command-line tests.
#ifndef FLASHMORPH_TESTS_SUPPORT_HPP
#define FLASHMORPH_TESTS_SUPPORT_HPP

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

namespace flashmorph::tests {

namespace fs = std::filesystem;

// A file's content, byte for byte.
using Bytes = std::string;

// A fresh folder under the system's temporary folder, removed with
// everything in it when the test ends.
class TempFolder {
public:
    TempFolder()
    {
        std::random_device entropy;
        const fs::path base = fs::temp_directory_path();
        for (int attempt = 0; attempt < 100; ++attempt) {
            fs::path candidate =
                base / ("flashmorph-test-" + std::to_string(entropy()));
            if (fs::create_directory(candidate)) {
                path_ = candidate;
                return;
            }
        }
        throw std::runtime_error("no free temporary folder name");
    }
    ~TempFolder()
    {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const fs::path& path() const { return path_; }
    fs::path operator/(const fs::path& name) const { return path_ / name; }

private:
    fs::path path_;
};

inline void write_file(const fs::path& name, const Bytes& content)
{
    std::ofstream file(name, std::ios::binary | std::ios::trunc);
    file.write(content.data(), static_cast<std::streamsize>(content.size()));
    file.close();
    if (!file)
        throw std::runtime_error("cannot write " + name.string());
}

inline Bytes read_file(const fs::path& name)
{
    std::ifstream file(name, std::ios::binary);
    if (!file)
        throw std::runtime_error("cannot read " + name.string());
    return Bytes(std::istreambuf_iterator<char>(file),
                 std::istreambuf_iterator<char>());
}

inline Bytes random_bytes(std::size_t size, std::mt19937& generator)
{
    std::uniform_int_distribution<int> byte_value(0, 255);
    Bytes bytes(size, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(byte_value(generator));
    return bytes;
}

// What a TI-73 application made from `input` must hold, written out from
// the file layout rather than from the program's own table: the input
// unchanged but for the calculator type at 48 and the revision date's day
// at 12 and year at 15, zero-filled up to 48 when the input is shorter.
inline Bytes expected_conversion(Bytes input)
{
    constexpr std::size_t minimum_size = 49;
    if (input.size() < minimum_size)
        input.resize(minimum_size, '\0');
    input[12] = '\x08';
    input[15] = '\x01';
    input[48] = '\x74';
    return input;
}

// A small Flash application header as the TI-83 Plus tools write it,
// followed by an Intel HEX record, for cases that want a realistic file.
inline Bytes sample_application()
{
    Bytes header(78, '\0');
    header.replace(0, 8, "**TIFL**");
    header[8] = '\x01';  // format version
    header[12] = '\x22'; // revision date, BCD: day 22,
    header[13] = '\x12'; // month 12,
    header[14] = '\x20'; // year 2026
    header[15] = '\x26';
    header[16] = '\x05'; // name length
    header.replace(17, 5, "HELLO");
    header[48] = '\x73'; // TI-83 Plus
    header[49] = '\x24'; // application
    const Bytes records = ":0400000048656C6C77\r\n:00000001FF\r\n";
    header[74] = static_cast<char>(records.size());
    return header + records;
}

} // namespace flashmorph::tests

#endif
