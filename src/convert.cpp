#include "convert.hpp"

#include <algorithm>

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

namespace {

// How much one copy() is asked to move: much, so that few calls do it all,
// and no more than any system takes at once.
constexpr std::size_t copy_step = std::size_t{1} << 30;

} // namespace

Outcome convert(Transfer& files, Block& buffer)
{
    char* const block = buffer.data();
    const auto write = [&files](const char* data, std::size_t size) {
        return files.write(data, size);
    };
    // The first block, whole unless the input is shorter: it holds the
    // header, whatever sizes the reads come in.
    HeaderPatcher patcher;
    std::size_t size = 0;
    bool ended = false;
    while (!ended && size < copy_block_size) {
        const Transfer::Result got = files.read(block + size, copy_block_size - size);
        if (got.error)
            return Outcome::read_failed;
        ended = got.bytes == 0;
        size += got.bytes;
    }
    patcher.patch(block, size);
    if (ended)
        size = patcher.finish(block, size);
    if (write_all(write, {block, size}))
        return Outcome::write_failed;
    if (ended)
        return Outcome::converted;

    // The rest is the input unchanged: the system copies it where it can,
    // and the program block by block from wherever the system stopped. A
    // read tells whether the input really ended there: a file of /proc or
    // /sys says it holds nothing and has bytes all the same.
    while (files.copy(copy_step).bytes > 0) {
    }
    for (;;) {
        const Transfer::Result got = files.read(block, copy_block_size);
        if (got.error)
            return Outcome::read_failed;
        if (got.bytes == 0)
            return Outcome::converted;
        if (write_all(write, {block, got.bytes}))
            return Outcome::write_failed;
    }
}

} // namespace flashmorph
