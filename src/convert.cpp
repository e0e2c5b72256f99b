#include "convert.hpp"

#include <algorithm>
#include <memory>

namespace flashmorph {

namespace {

// The row of the patch table that writes the calculator type.
constexpr std::size_t calculator_type_patch = [] {
    std::size_t index = 0;
    while (header_patch_table[index].offset != calculator_type_offset)
        ++index;
    return index;
}();

} // namespace

void HeaderPatcher::patch(char* block, std::size_t size)
{
    const std::uint64_t start = position_;
    position_ += size;
    for (std::size_t index = 0; index < size && signature_matched_ == start + index &&
                                signature_matched_ < flash_signature.size();
         ++index) {
        if (block[index] == flash_signature[signature_matched_])
            ++signature_matched_;
    }
    for (std::size_t index = 0; index < header_patch_table.size(); ++index) {
        const HeaderPatch& patch = header_patch_table[index];
        if (patch.offset < start || patch.offset >= position_)
            continue;
        char& byte = block[patch.offset - start];
        replaced_[index] = static_cast<unsigned char>(byte);
        byte = static_cast<char>(patch.byte);
    }
}

std::size_t HeaderPatcher::finish(char* block, std::size_t size)
{
    if (position_ >= minimum_output_size)
        return size;
    const auto fill = static_cast<std::size_t>(minimum_output_size - position_);
    std::fill_n(block + size, fill, '\0');
    // Patching the fill records nothing of the input, which had no bytes
    // there.
    const ReplacedBytes found = replaced_;
    const std::size_t matched = signature_matched_;
    patch(block + size, fill);
    replaced_ = found;
    signature_matched_ = matched;
    return size + fill;
}

HeaderPatcher::Note HeaderPatcher::note() const
{
    if (signature_matched_ < flash_signature.size())
        return Note::not_a_flash_application;
    if (replaced_[calculator_type_patch] == ti73_calculator_type)
        return Note::already_ti73;
    return Note::none;
}

Outcome convert(std::istream& input, std::ostream& output)
{
    // Room for the zero fill behind the last block read. Left uninitialised:
    // only bytes just read or filled are written, and clearing 64 KiB would
    // cost a typical conversion a third of its instructions.
    const std::unique_ptr<char[]> block(new char[copy_block_size + minimum_output_size]);
    HeaderPatcher patcher;
    while (input && output) {
        input.read(block.get(), static_cast<std::streamsize>(copy_block_size));
        auto size = static_cast<std::size_t>(input.gcount());
        patcher.patch(block.get(), size);
        if (!input && !input.bad())
            size = patcher.finish(block.get(), size);
        output.write(block.get(), static_cast<std::streamsize>(size));
    }
    // The end of the input leaves it failed but not bad; a read error
    // (the stream buffer threw or reported an error) leaves it bad.
    if (input.bad())
        return Outcome::read_failed;
    output.flush();
    return output ? Outcome::converted : Outcome::write_failed;
}

} // namespace flashmorph
