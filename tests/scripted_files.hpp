// A pair of files for the conversion that a test scripts: what the core's
// tests and its fuzzer hand it in place of real files.
#ifndef FLASHMORPH_TESTS_SCRIPTED_FILES_HPP
#define FLASHMORPH_TESTS_SCRIPTED_FILES_HPP

#include "convert.hpp"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <string>
#include <system_error>
#include <utility>

namespace flashmorph::tests {

constexpr std::size_t unlimited = std::numeric_limits<std::size_t>::max();

// How the system's own copy behaves for a pair of files.
enum class SystemCopy {
    never,         // there is none: every call fails
    always,        // it takes everything
    stops_midway,  // it takes some bytes, then refuses (another file system)
    claims_end,    // it says the input has ended when it has not (/proc)
};

// A pair of files as the conversion sees them, handing over bytes in every
// way a system may: reads in pieces, writes that take part of what they
// are given, the system's copy or none, and a failure at a chosen byte of
// the input or the output, which the system's copy meets there too.
class ScriptedFiles final : public Transfer {
public:
    struct Script {
        std::size_t read_piece = unlimited;  // the most that one read returns
        std::size_t write_piece = unlimited; // the most that one write takes (0: none, no error)
        SystemCopy copy = SystemCopy::never;
        std::size_t read_fails_at = unlimited;  // bytes of the input before an error
        std::size_t write_fails_at = unlimited; // bytes of the output before an error
        std::size_t copy_stops_at = copy_block_size + 100; // with stops_midway
    };

    ScriptedFiles(std::string input, Script script) : input_(std::move(input)), script_(script) {}

    Result read(char* data, std::size_t size) override
    {
        if (position_ >= script_.read_fails_at)
            return {0, std::make_error_code(std::errc::io_error)};
        const std::size_t count = std::min({size, script_.read_piece, input_.size() - position_,
                                            script_.read_fails_at - position_});
        std::copy_n(input_.data() + position_, count, data);
        position_ += count;
        return {count, {}};
    }

    Result write(const char* data, std::size_t size) override
    {
        ++write_calls_;
        // A write that takes nothing, retried, would hang the test: after
        // many calls it fails instead, and the calls tell.
        if (script_.write_piece == 0 && write_calls_ > 100)
            return {0, std::make_error_code(std::errc::io_error)};
        if (output_.size() >= script_.write_fails_at)
            return {0, std::make_error_code(std::errc::no_space_on_device)};
        const std::size_t count =
            std::min({size, script_.write_piece, script_.write_fails_at - output_.size()});
        output_.append(data, count);
        return {count, {}};
    }

    Result copy(std::size_t size) override
    {
        std::size_t limit = input_.size() - position_;
        switch (script_.copy) {
        case SystemCopy::never:
            return {0, std::make_error_code(std::errc::operation_not_supported)};
        case SystemCopy::claims_end:
            return {0, {}};
        case SystemCopy::stops_midway:
            if (position_ >= script_.copy_stops_at)
                return {0, std::make_error_code(std::errc::cross_device_link)};
            limit = std::min(limit, script_.copy_stops_at - position_);
            break;
        case SystemCopy::always:
            break;
        }
        if (position_ >= script_.read_fails_at)
            return {0, std::make_error_code(std::errc::io_error)};
        if (output_.size() >= script_.write_fails_at)
            return {0, std::make_error_code(std::errc::no_space_on_device)};
        const std::size_t count = std::min({size, limit, script_.read_fails_at - position_,
                                            script_.write_fails_at - output_.size()});
        output_.append(input_, position_, count);
        position_ += count;
        copied_ += count;
        return {count, {}};
    }

    const std::string& output() const { return output_; }
    std::size_t copied() const { return copied_; }
    std::size_t write_calls() const { return write_calls_; }

private:
    std::string input_;
    Script script_;
    std::size_t position_ = 0;
    std::string output_;
    std::size_t copied_ = 0; // by the system's copy
    std::size_t write_calls_ = 0;
};

// Converts between scripted files through a block of the test's own.
inline Outcome convert_scripted(ScriptedFiles& files)
{
    Block block;
    return convert(files, block);
}

} // namespace flashmorph::tests

#endif
