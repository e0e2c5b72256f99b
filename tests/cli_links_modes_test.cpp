// The command line's output as the names and files it meets: devices and
// pipes, permission bits, access lists and labels, owners and groups,
// symbolic links of any length and hard links, open readers, and folders
// and files that an unprivileged user may not write.
#include "cli_posix_harness.hpp"
#include "convert.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace flashmorph::tests {
namespace {

class CliLinksModes : public CliPosix {};
TEST_F(CliLinksModes, DeviceOrPipeAsTheOutputReceivesExactlyTheConversion)
{
    // A FIFO named as the output, and /dev/stdout when the program's
    // output is a pipe: written in place and strictly forward, never
    // replaced by a file of its own. A short input gets its zero fill.
    for (const std::size_t size : {std::size_t{20}, 3 * copy_block_size + 7}) {
        const Bytes input(size, '\x5a');
        struct Case {
            const char* name;
            std::string setup;   // makes app.73k
            std::string command; // runs the program, its bytes into ../capture/got
        };
        const std::string program = program_command(program_path());
        const std::string got = quoted(capture / "got");
        const std::vector<Case> cases = {
            {"FIFO", "mkfifo app.73k",
             "{ timeout 20 cat app.73k >" + got + " & } && " + program +
                 " app; s=$?; wait; exit $s"},
            {"/dev/stdout into a pipe", "ln -s /dev/stdout app.73k",
             program + " app | cat >" + got + "; exit ${PIPESTATUS[0]}"},
        };
        for (const Case& test : cases) {
            SCOPED_TRACE(std::string(test.name) + ", " + std::to_string(size) + " bytes");
            clear_work();
            lay_out({"app.8xk"}, input);
            const int status =
                run_shell("exec bash -c " + quoted(fs::path("cd " + quoted(work) + " && " +
                                                            test.setup + " && " + test.command)));
            EXPECT_EQ(status, 0);
            EXPECT_EQ(read_file(capture / "got"), expected_conversion(input));
            EXPECT_EQ(files(), (std::set<std::string>{"app.73k", "app.8xk"}));
            EXPECT_FALSE(fs::is_regular_file(work / "app.73k"));
        }
    }
}

TEST_F(CliLinksModes, TheOldFilesModeStaysAndANewOneGetsTheUmasks)
{
    const Bytes input = sample_application();
    const Bytes converted = expected_conversion(input);
    struct ModeCase {
        const char* name;
        bool output_existed;
        fs::perms old_mode;
        std::string umask;
        fs::perms expected_mode;
    };
    const std::vector<ModeCase> mode_cases = {
        {"old 0640 kept", true, fs::perms(0640), "022", fs::perms(0640)},
        {"old 0604 kept", true, fs::perms(0604), "077", fs::perms(0604)},
        {"new under umask 027", false, fs::perms::none, "027", fs::perms(0640)},
        {"new under umask 0", false, fs::perms::none, "0", fs::perms(0666)},
    };
    for (const ModeCase& test : mode_cases) {
        SCOPED_TRACE(test.name);
        clear_work();
        lay_out({"app.8xk"}, input);
        if (test.output_existed) {
            lay_out({"app.73k"}, old_output);
            fs::permissions(work / "app.73k", test.old_mode);
        }
        const Result result = run({"app"}, "umask " + test.umask + "; ");
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(in_work("app.73k"), converted);
        EXPECT_EQ(fs::status(work / "app.73k").permissions(), test.expected_mode);
    }
}

TEST_F(CliLinksModes, ASymbolicLinkStaysALinkAndTheFileItLeadsToIsReplaced)
{
    // Whether the file it leads to exists yet or not.
    const Bytes input = sample_application();
    const Bytes converted = expected_conversion(input);
    for (const bool target_existed : {true, false}) {
        SCOPED_TRACE(target_existed ? "link to a file" : "dangling link");
        clear_work();
        lay_out({"app.8xk", "store/"}, input);
        if (target_existed)
            lay_out({"store/real.73k"}, old_output);
        fs::create_symlink("store/real.73k", work / "app.73k");
        // Replaced by a new file, not rewritten: a reader keeps the old one.
        std::ifstream reader(work / "store/real.73k", std::ios::binary);
        const Result result = run({"app"});
        EXPECT_EQ(result.status, 0);
        EXPECT_TRUE(fs::is_symlink(work / "app.73k"));
        EXPECT_EQ(in_work("store/real.73k"), converted);
        EXPECT_EQ(rest_of(reader),
                  target_existed ? old_output : Bytes());
        EXPECT_EQ(files(), (std::set<std::string>{"app.73k", "app.8xk", "store/",
                                                  "store/real.73k"}));
    }

    // A relative link leads on from its own folder, not from the one the
    // program runs in, although a folder of the same name is there too.
    clear_work();
    lay_out({"games/app.8xk", "games/store/", "store/"}, input);
    fs::create_symlink("store/real.73k", work / "games/app.73k");
    const Result through_subfolder = run({"games/app"});
    EXPECT_EQ(through_subfolder.status, 0);
    EXPECT_EQ(in_work("games/store/real.73k"), converted);
    EXPECT_EQ(files(), (std::set<std::string>{"games/", "games/app.73k", "games/app.8xk",
                                              "games/store/", "games/store/real.73k",
                                              "store/"}));

    // A link into a folder that does not exist cannot be created.
    clear_work();
    lay_out({"app.8xk"}, input);
    fs::create_symlink("missing/real.73k", work / "app.73k");
    const Result into_nowhere = run({"app"});
    EXPECT_EQ(into_nowhere.out, create_failed);
    EXPECT_EQ(into_nowhere.status, failure_status);
    EXPECT_EQ(files(), (std::set<std::string>{"app.73k", "app.8xk"}));
}

TEST_F(CliLinksModes, OtherNamesAndOpenReadersOfTheOldFileKeepItsBytes)
{
    // The new file takes the name; other hard links and readers that have
    // the old file open keep the old bytes.
    const Bytes input = sample_application();
    const Bytes converted = expected_conversion(input);
    lay_out({"app.8xk"}, input);
    lay_out({"app.73k"}, old_output);
    fs::create_hard_link(work / "app.73k", work / "backup.73k");
    std::ifstream reader(work / "app.73k", std::ios::binary);
    const Result replaced = run({"app"});
    EXPECT_EQ(replaced.status, 0);
    EXPECT_EQ(in_work("app.73k"), converted);
    EXPECT_EQ(in_work("backup.73k"), old_output);
    EXPECT_EQ(rest_of(reader),
              old_output);
}

TEST_F(CliLinksModes, AChainOfLinksLeadsToTheFileReplaced)
{
    // app.73k -> mid.73k -> store/real.73k: the last is replaced by a new
    // file, the links stay, and a failed run leaves it as it was.
    const Bytes large(std::size_t{1} << 20, 'a');
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "a failed run" : "a good run");
        clear_work();
        lay_out({"app.8xk"}, large);
        lay_out({"store/real.73k"}, old_output);
        fs::create_symlink("mid.73k", work / "app.73k");
        fs::create_symlink("store/real.73k", work / "mid.73k");
        std::ifstream reader(work / "store/real.73k", std::ios::binary);
        const Result result = run({"app"}, fails ? file_size_limit : "");
        EXPECT_EQ(result.out, fails ? write_failed : "");
        EXPECT_EQ(in_work("store/real.73k"), fails ? old_output : expected_conversion(large));
        // Replaced by a new file, not rewritten: a reader keeps the old one.
        EXPECT_EQ(rest_of(reader),
                  old_output);
        EXPECT_EQ(fs::read_symlink(work / "app.73k"), "mid.73k");
        EXPECT_EQ(fs::read_symlink(work / "mid.73k"), "store/real.73k");
        EXPECT_EQ(files(), (std::set<std::string>{"app.73k", "app.8xk", "mid.73k", "store/",
                                                  "store/real.73k"}));
    }
}

// Root may write anything, so these run as an unprivileged user when the
// tests run as root.
TEST_F(CliLinksModes, PermissionsOfTheOutputAndItsFolderAreRespected)
{
    program = program_anyone_may_run(root, program);
    const Bytes input = sample_application();
    // Rewritten in place, an old output longer than the new one must keep
    // no tail.
    struct Case {
        const char* name;
        fs::perms folder_mode;
        fs::perms output_mode;
        Bytes output_before;
        std::string message;
        Bytes output_after;
    };
    const std::vector<Case> cases = {
        {"read-only output", fs::perms(0777), fs::perms(0444), old_output, create_failed,
         old_output},
        {"writable output in a closed folder", fs::perms(0555), fs::perms(0666),
         Bytes(10000, 'o'), "", expected_conversion(input)},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        clear_work();
        lay_out({"app.8xk"}, input);
        lay_out({"app.73k"}, test.output_before);
        fs::permissions(work / "app.73k", test.output_mode);
        fs::permissions(work, test.folder_mode);
        fs::permissions(capture, fs::perms(0777));
        const Result result = run({"app"}, as_nobody());
        fs::permissions(work, fs::perms(0755));
        EXPECT_EQ(result.out, test.message);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, test.message.empty() ? 0 : failure_status);
        EXPECT_EQ(in_work("app.73k"), test.output_after);
        EXPECT_EQ(files(), (std::set<std::string>{"app.73k", "app.8xk"}));
    }
}

TEST_F(CliLinksModes, AReplacementIsNeverWiderOpenThanTheOldFileWhileTheRunLasts)
{
    // A private .73k, a run that waits on its input with its temporary
    // held: the temporary is open to its owner alone from the moment it
    // exists, and the new file ends as private as the old.
    const Bytes first(100000, 'f');
    lay_out({"app.73k"}, old_output);
    fs::permissions(work / "app.73k", fs::perms(0600));
    {
        FedRun program(work, capture / "console");
        program.feed(first);
        ASSERT_TRUE(temporary_reaches(work, copy_block_size));
        for (const fs::directory_entry& entry : fs::directory_iterator(work)) {
            if (entry.path().extension() == ".tmp") {
                EXPECT_EQ(entry.status().permissions() & fs::perms(0077), fs::perms::none)
                    << entry.path();
            }
        }
        program.finish_input();
        const int status = program.wait_for_end();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
    EXPECT_EQ(in_work("app.73k"), expected_conversion(first));
    EXPECT_EQ(fs::status(work / "app.73k").permissions(), fs::perms(0600));
}

// A POSIX access list as Linux keeps it in system.posix_acl_access: the
// owner, one named user, the owning group, the mask, the others.
Bytes access_list(std::uint32_t user, unsigned user_permissions)
{
    Bytes list;
    const auto little_endian = [&list](std::uint32_t value, int bytes) {
        for (int index = 0; index < bytes; ++index)
            list += static_cast<char>(value >> (8 * index) & 0xff);
    };
    little_endian(2, 4); // the format's version
    const std::uint32_t none = 0xffffffff;
    const std::vector<std::array<std::uint32_t, 3>> entries = {
        {0x01, 6, none}, {0x02, user_permissions, user}, {0x04, 4, none},
        {0x10, 4, none}, {0x20, 4, none}};
    for (const auto& [tag, permissions, id] : entries) {
        little_endian(tag, 2);
        little_endian(permissions, 2);
        little_endian(id, 4);
    }
    return list;
}

Bytes attribute_of(const fs::path& file, const char* name)
{
    Bytes value(4096, '\0');
    const ssize_t length = getxattr(file.c_str(), name, value.data(), value.size());
    return length < 0 ? Bytes() : value.substr(0, static_cast<std::size_t>(length));
}

TEST_F(CliLinksModes, TheOldOutputsAccessListAndSecurityLabelAreKept)
{
    // user:nobody:--- on a file that others may read: nobody may not read
    // the new one either. A security label goes with the file as it would
    // under SELinux. A file system with no such attributes converts all
    // the same.
    if (geteuid() != 0)
        GTEST_SKIP() << "only root may set a security label or run as nobody";
    program = program_anyone_may_run(root, program);
    const Bytes input = sample_application();
    lay_out({"app.8xk"}, input);
    lay_out({"app.73k"}, old_output);
    fs::permissions(work / "app.73k", fs::perms(0644));
    const Bytes list = access_list(65534, 0);
    const Bytes label = "system_u:object_r:user_home_t:s0";
    if (setxattr((work / "app.73k").c_str(), "system.posix_acl_access", list.data(), list.size(),
                 0) != 0)
        GTEST_SKIP() << "this file system keeps no access lists";
    const bool labelled = setxattr((work / "app.73k").c_str(), "security.selinux", label.data(),
                                   label.size() + 1, 0) == 0;
    const Result result = run({"app"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(in_work("app.73k"), expected_conversion(input));
    EXPECT_EQ(attribute_of(work / "app.73k", "system.posix_acl_access"), list);
    if (labelled) {
        EXPECT_EQ(attribute_of(work / "app.73k", "security.selinux"), label + '\0');
    }
    fs::permissions(root.path(), fs::perms(0755));
    fs::permissions(work, fs::perms(0755));
    EXPECT_NE(run_shell(as_nobody() + "cat " + quoted(work / "app.73k") + " >/dev/null 2>&1"), 0)
        << "nobody read the new file";

    if (!test_emulator().empty())
        return; // strace would see the emulator's system calls
    for (const char* call : {"getxattr", "fsetxattr"}) {
        SCOPED_TRACE(std::string("a file system that has no ") + call);
        clear_work();
        lay_out({"app.8xk"}, input);
        lay_out({"app.73k"}, old_output);
        const Result unsupported =
            run({"app"}, traced + "-o /dev/null -e trace=" + call + " -e inject=" + call +
                             ":error=EOPNOTSUPP ");
        EXPECT_EQ(unsupported.out, "");
        EXPECT_EQ(unsupported.status, 0);
        EXPECT_EQ(in_work("app.73k"), expected_conversion(input));
    }
}

TEST_F(CliLinksModes, ASharedGroupStaysWithTheFileWhoeverReplacesIt)
{
    // The old .73k is root's, in a group nobody belongs to: nobody may not
    // give the new file to root, but keeps it in the group.
    if (geteuid() != 0)
        GTEST_SKIP() << "only root runs a test as nobody";
    program = program_anyone_may_run(root, program);
    const gid_t shared_group = 4242;
    lay_out({"app.8xk"}, sample_application());
    lay_out({"app.73k"}, old_output);
    ASSERT_EQ(chown((work / "app.73k").c_str(), 0, shared_group), 0);
    fs::permissions(work / "app.73k", fs::perms(0664));
    fs::permissions(work, fs::perms(0777));
    fs::permissions(capture, fs::perms(0777));
    const Result result =
        run({"app"}, "setpriv --reuid=nobody --regid=nogroup --groups=" +
                         std::to_string(shared_group) + " ");
    fs::permissions(work, fs::perms(0755));
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.status, 0);
    struct stat made {};
    ASSERT_EQ(stat((work / "app.73k").c_str(), &made), 0);
    EXPECT_EQ(made.st_uid, 65534u);
    EXPECT_EQ(made.st_gid, shared_group);
    EXPECT_EQ(made.st_mode & 07777, 0664u);
}

TEST_F(CliLinksModes, ALinkTargetOfAnyLengthIsFollowedWhole)
{
    // A target longer than a first guess at its size: cut short, it would
    // lead somewhere else.
    const Bytes input = sample_application();
    lay_out({"app.8xk", "store/"}, input);
    lay_out({"store/real.73k"}, old_output);
    std::string target = "store/";
    while (target.size() < 600)
        target += "./";
    target += "real.73k";
    fs::create_symlink(target, work / "app.73k");
    const Result result = run({"app"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(in_work("store/real.73k"), expected_conversion(input));
    EXPECT_EQ(files(), (std::set<std::string>{"app.73k", "app.8xk", "store/", "store/real.73k"}));
}

TEST_F(CliLinksModes, AFailureToGiveTheNewFileTheOldModeLeavesTheOldOne)
{
    if (!can_trace())
        GTEST_SKIP() << "strace would see the emulator's system calls, not the program's";
    lay_out({"app.8xk"}, sample_application());
    lay_out({"app.73k"}, old_output);
    fs::permissions(work / "app.73k", fs::perms(0640));
    const Result result =
        run({"app"}, traced + "-o /dev/null -e trace=fchmod -e inject=fchmod:error=EPERM ");
    EXPECT_EQ(result.out, create_failed);
    EXPECT_EQ(result.status, failure_status);
    expect_left_as_before({"app.73k", "app.8xk"});
    EXPECT_EQ(fs::status(work / "app.73k").permissions(), fs::perms(0640));
}

} // namespace
} // namespace flashmorph::tests
