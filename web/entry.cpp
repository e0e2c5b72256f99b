// The web page's way into the core: the page hands over an application's
// bytes and takes back the TI-73 version, with what changed in its header.
// Only bytes cross; the conversion is the command line's own convert().
#include "convert.hpp"

#include <emscripten/emscripten.h>

#include <algorithm>
#include <cstddef>
#include <streambuf>
#include <string>

namespace {

using flashmorph::header_patch_table;

// Reads the page's bytes in place, without a copy.
class BytesIn : public std::streambuf {
public:
    BytesIn(const unsigned char* data, std::size_t size)
    {
        char* begin = const_cast<char*>(reinterpret_cast<const char*>(data));
        setg(begin, begin, begin + size);
    }
};

// Bytes in memory that, like a file, may be written past their end after
// a seek: the gap reads as zero bytes. A string stream cannot do that, and
// the header patch needs it for inputs shorter than the header.
class GrowingBytesOut : public std::streambuf {
public:
    explicit GrowingBytesOut(std::size_t expected_size) { bytes_.reserve(expected_size); }
    std::string& bytes() { return bytes_; }

protected:
    std::streamsize xsputn(const char* data, std::streamsize count) override
    {
        const std::size_t end = position_ + static_cast<std::size_t>(count);
        if (end > bytes_.size())
            bytes_.resize(end, '\0');
        std::copy(data, data + count, bytes_.begin() + static_cast<std::ptrdiff_t>(position_));
        position_ = end;
        return count;
    }
    int_type overflow(int_type character) override
    {
        if (traits_type::eq_int_type(character, traits_type::eof()))
            return traits_type::not_eof(character);
        const char byte = traits_type::to_char_type(character);
        xsputn(&byte, 1);
        return character;
    }
    pos_type seekoff(off_type offset, std::ios_base::seekdir direction,
                     std::ios_base::openmode which) override
    {
        const off_type base = direction == std::ios_base::beg   ? 0
                              : direction == std::ios_base::cur ? off_type(position_)
                                                                : off_type(bytes_.size());
        if ((which & std::ios_base::out) == 0 || base + offset < 0)
            return pos_type(off_type(-1));
        position_ = static_cast<std::size_t>(base + offset);
        return pos_type(off_type(position_));
    }
    pos_type seekpos(pos_type position, std::ios_base::openmode which) override
    {
        return seekoff(off_type(position), std::ios_base::beg, which);
    }

private:
    std::string bytes_;
    std::size_t position_ = 0;
};

// The result of the latest conversion, kept until the page has copied it.
std::string output;
// What each header patch found in the input: its byte, or none where the
// input ends before the patch's offset.
constexpr int no_byte = -1;
int replaced_bytes[header_patch_table.size()];

bool valid_patch(int index)
{
    return index >= 0 && static_cast<std::size_t>(index) < header_patch_table.size();
}

} // namespace

extern "C" {

// Converts `size` bytes at `input`. Returns 1 when the output is ready,
// 0 when the conversion failed.
EMSCRIPTEN_KEEPALIVE int flashmorph_convert(const unsigned char* input, std::size_t size)
{
    for (std::size_t index = 0; index < header_patch_table.size(); ++index) {
        const auto offset = static_cast<std::size_t>(header_patch_table[index].offset);
        replaced_bytes[index] = offset < size ? input[offset] : no_byte;
    }
    BytesIn input_bytes(input, size);
    GrowingBytesOut output_bytes(std::max(size, flashmorph::minimum_output_size));
    std::istream input_stream(&input_bytes);
    std::ostream output_stream(&output_bytes);
    const bool converted =
        flashmorph::convert(input_stream, output_stream) == flashmorph::Outcome::converted;
    output.swap(output_bytes.bytes());
    if (!converted)
        output.clear();
    return converted ? 1 : 0;
}

EMSCRIPTEN_KEEPALIVE const char* flashmorph_output_data()
{
    return output.data();
}

EMSCRIPTEN_KEEPALIVE std::size_t flashmorph_output_size()
{
    return output.size();
}

// Frees the output once the page has its copy.
EMSCRIPTEN_KEEPALIVE void flashmorph_release_output()
{
    std::string().swap(output);
}

EMSCRIPTEN_KEEPALIVE int flashmorph_patch_count()
{
    return static_cast<int>(header_patch_table.size());
}

EMSCRIPTEN_KEEPALIVE int flashmorph_patch_offset(int index)
{
    return valid_patch(index) ? static_cast<int>(header_patch_table[index].offset) : no_byte;
}

EMSCRIPTEN_KEEPALIVE int flashmorph_patch_byte(int index)
{
    return valid_patch(index) ? header_patch_table[index].byte : no_byte;
}

// The byte that patch `index` replaced in the latest input, or -1 where
// that input was too short to have one.
EMSCRIPTEN_KEEPALIVE int flashmorph_patch_replaced_byte(int index)
{
    return valid_patch(index) ? replaced_bytes[index] : no_byte;
}

} // extern "C"
