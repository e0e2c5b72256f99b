// HeaderPatcher over any file split into any blocks, empty ones too,
// against a model of the output, the bytes replaced and the note, written
// from the file layout rather than from the patch table.
#include "convert.hpp"
#include "support.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

void require(bool holds)
{
    if (!holds)
        std::abort(); // a finding: libFuzzer saves the input
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using flashmorph::HeaderPatcher;
    FuzzedDataProvider provider(data, size);
    const std::string input = provider.ConsumeRandomLengthString(4 * 64 * 1024);

    HeaderPatcher patcher;
    std::string output;
    std::size_t done = 0;
    for (;;) {
        // The rest of the bytes say how the blocks split the file.
        const std::size_t piece = provider.remaining_bytes() == 0
                                      ? input.size() - done
                                      : provider.ConsumeIntegralInRange<std::size_t>(0, 2000);
        const std::size_t taken = piece < input.size() - done ? piece : input.size() - done;
        std::string block = input.substr(done, taken);
        done += taken;
        const bool last = done == input.size() && (taken > 0 || provider.remaining_bytes() == 0);
        block.resize(taken + flashmorph::minimum_output_size);
        patcher.patch(block.data(), taken);
        block.resize(last ? patcher.finish(block.data(), taken) : taken);
        output += block;
        if (last)
            break;
    }

    // The model: the input zero-filled to 49 bytes, 12, 15 and 48 replaced.
    const std::string expected = flashmorph::tests::expected_conversion(input);
    require(output == expected);

    const std::size_t offsets[] = {12, 15, 48};
    for (std::size_t index = 0; index < 3; ++index) {
        const std::optional<unsigned char>& replaced = patcher.replaced()[index];
        require(replaced.has_value() == (offsets[index] < input.size()));
        require(!replaced || *replaced == static_cast<unsigned char>(input[offsets[index]]));
    }

    const bool flash_file = input.compare(0, 8, "**TIFL**") == 0;
    const HeaderPatcher::Note note = !flash_file ? HeaderPatcher::Note::not_a_flash_application
                                     : input.size() > 48 && input[48] == '\x74'
                                         ? HeaderPatcher::Note::already_ti73
                                         : HeaderPatcher::Note::none;
    require(patcher.note() == note);
    return 0;
}
