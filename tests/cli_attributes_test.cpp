// What a replacement takes over from the old .73k, and whom it lets in:
// permission bits and set-ID bits, owners and groups, access lists and
// security labels, and files and folders that a user may not write.
#include "cli_posix_harness.hpp"
#include "convert.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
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

class Attributes : public CliPosix {};

TEST_F(Attributes, TheOldFilesModeStaysAndANewOneGetsTheUmasks)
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

// Root may write anything, so these run as an unprivileged user when the
// tests run as root.
TEST_F(Attributes, PermissionsOfTheOutputAndItsFolderAreRespected)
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

TEST_F(Attributes, AReplacementIsNeverWiderOpenThanTheOldFileWhileTheRunLasts)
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

// A POSIX access list as Linux keeps it (system.posix_acl_access, and a
// folder's default for new files in system.posix_acl_default): the format's
// version, then each entry's tag, rights and id: the owner, each of `named`
// users with their rights, the owning group, the mask, the others.
struct NamedUser {
    std::uint32_t user;
    unsigned rights;
};
Bytes access_list(const std::vector<NamedUser>& named, unsigned group = 4, unsigned mask = 4,
                  unsigned owner = 6, unsigned others = 4)
{
    Bytes list;
    const auto little_endian = [&list](std::uint32_t value, int bytes) {
        for (int index = 0; index < bytes; ++index)
            list += static_cast<char>(value >> (8 * index) & 0xff);
    };
    little_endian(2, 4);
    const std::uint32_t none = 0xffffffff;
    std::vector<std::array<std::uint32_t, 3>> entries = {{0x01, owner, none}};
    for (const NamedUser& user : named)
        entries.push_back({0x02, user.rights, user.user});
    entries.insert(entries.end(), {{0x04, group, none}, {0x10, mask, none}, {0x20, others, none}});
    for (const auto& [tag, rights, id] : entries) {
        little_endian(tag, 2);
        little_endian(rights, 2);
        little_endian(id, 4);
    }
    return list;
}

const std::uint32_t nobody = 65534;
const std::uint32_t nogroup = 65534;

bool set_attribute(const fs::path& file, const char* name, const Bytes& value)
{
    return setxattr(file.c_str(), name, value.data(), value.size(), 0) == 0;
}

Bytes attribute_of(const fs::path& file, const char* name)
{
    Bytes value(4096, '\0');
    const ssize_t length = getxattr(file.c_str(), name, value.data(), value.size());
    return length < 0 ? Bytes() : value.substr(0, static_cast<std::size_t>(length));
}

TEST_F(Attributes, TheOldOutputsAccessListAndSecurityLabelAreKept)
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
    const Bytes list = access_list({{nobody, 0}});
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

TEST_F(Attributes, ASharedGroupStaysWithTheFileWhoeverReplacesIt)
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

TEST_F(Attributes, SetIdBitsStayOnlyWithTheOwnerTheyWereSetFor)
{
    // As root, the new file keeps the old one's owner and group, and so its
    // set-ID bits. As nobody, replacing a file of root's in a folder of its
    // own, the new file is nobody's, and a set-ID bit for root or root's
    // group would hand nobody's bytes root's rights: it goes.
    if (geteuid() != 0)
        GTEST_SKIP() << "giving a file to another user needs root";
    program = program_anyone_may_run(root, program);
    struct Case {
        const char* name;
        bool as_root;
        fs::perms old_mode;
        fs::perms new_mode;
    };
    const std::vector<Case> cases = {
        {"root over nobody's 4755", true, fs::perms(04755), fs::perms(04755)},
        {"root over nobody's 2755", true, fs::perms(02755), fs::perms(02755)},
        {"root over nobody's 6755", true, fs::perms(06755), fs::perms(06755)},
        {"nobody over root's 6777", false, fs::perms(06777), fs::perms(0777)},
        {"nobody over root's 4666", false, fs::perms(04666), fs::perms(0666)},
    };
    const uid_t nobody = 65534;
    const gid_t nogroup = 65534;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        clear_work();
        lay_out({"app.8xk"}, sample_application());
        lay_out({"app.73k"}, old_output);
        const uid_t old_owner = test.as_root ? nobody : 0;
        const gid_t old_group = test.as_root ? nogroup : 0;
        ASSERT_EQ(chown((work / "app.73k").c_str(), old_owner, old_group), 0);
        ASSERT_EQ(chmod((work / "app.73k").c_str(), static_cast<mode_t>(test.old_mode)), 0);
        if (!test.as_root) {
            ASSERT_EQ(chown(work.c_str(), nobody, nogroup), 0);
            ASSERT_EQ(chown((work / "app.8xk").c_str(), nobody, nogroup), 0);
            fs::permissions(capture, fs::perms(0777));
        }
        const Result result = run({"app"}, test.as_root ? "" : as_nobody());
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.status, 0);
        struct stat made {};
        ASSERT_EQ(stat((work / "app.73k").c_str(), &made), 0);
        EXPECT_EQ(made.st_uid, test.as_root ? old_owner : nobody);
        EXPECT_EQ(made.st_gid, test.as_root ? old_group : nogroup);
        EXPECT_EQ(fs::perms(made.st_mode & 07777), test.new_mode);
        EXPECT_EQ(in_work("app.73k"), expected_conversion(sample_application()));
    }
}

TEST_F(Attributes, AFailureToGiveTheNewFileTheOldModeLeavesTheOldOne)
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

TEST_F(Attributes, AnAccessListOfAnyLengthIsKeptWhole)
{
    // Forty named users: longer than a first guess at its size, and a list
    // cut short or dropped would let one of them in.
    if (geteuid() != 0)
        GTEST_SKIP() << "only root runs a test as nobody";
    std::vector<NamedUser> named;
    for (std::uint32_t user = 5000; user < 5039; ++user)
        named.push_back({user, 4});
    named.push_back({nobody, 0});
    const Bytes list = access_list(named);
    ASSERT_GT(list.size(), 256u);
    lay_out({"app.8xk"}, sample_application());
    lay_out({"app.73k"}, old_output);
    fs::permissions(work / "app.73k", fs::perms(0644));
    if (!set_attribute(work / "app.73k", "system.posix_acl_access", list))
        GTEST_SKIP() << "this file system keeps no access lists";
    const Result result = run({"app"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(in_work("app.73k"), expected_conversion(sample_application()));
    EXPECT_EQ(attribute_of(work / "app.73k", "system.posix_acl_access"), list);
}

TEST_F(Attributes, AnAccessListThatCannotBeReadOrGivenIsRefused)
{
    // Its name listed but its value unreadable, or the new file refusing
    // it: without it the new file would be wider open than the old, so the
    // old one stays, list and all.
    if (!can_trace())
        GTEST_SKIP() << "strace would see the emulator's system calls, not the program's";
    const Bytes list = access_list({{nobody, 0}});
    for (const char* call : {"getxattr", "fsetxattr"}) {
        SCOPED_TRACE(std::string("a failing ") + call);
        clear_work();
        lay_out({"app.8xk"}, sample_application());
        lay_out({"app.73k"}, old_output);
        fs::permissions(work / "app.73k", fs::perms(0644));
        if (!set_attribute(work / "app.73k", "system.posix_acl_access", list))
            GTEST_SKIP() << "this file system keeps no access lists";
        const Result result = run({"app"}, traced + "-o /dev/null -e trace=" + call +
                                               " -e inject=" + call + ":error=EIO ");
        EXPECT_EQ(result.out, create_failed);
        EXPECT_EQ(result.status, failure_status);
        expect_left_as_before({"app.73k", "app.8xk"});
        EXPECT_EQ(attribute_of(work / "app.73k", "system.posix_acl_access"), list);
    }
}

TEST_F(Attributes, AFoldersDefaultAccessListIsNotGivenToAReplacement)
{
    // The folder gives every new file user:nobody:rwx. A replacement is no
    // new file: it has exactly the old one's access, no list where that had
    // none, the old one's own where it had one. A .73k made anew gets the
    // folder's default, as any new file there does.
    if (geteuid() != 0)
        GTEST_SKIP() << "only root runs a test as nobody";
    program = program_anyone_may_run(root, program);
    fs::permissions(work, fs::perms(0755));
    if (!set_attribute(work, "system.posix_acl_default", access_list({{nobody, 7}}, 5, 7, 7, 5)))
        GTEST_SKIP() << "this file system keeps no access lists";
    const Bytes own_list = access_list({{nobody, 0}}, 4, 4, 6, 4);
    struct Case {
        const char* name;
        bool old_file;
        Bytes old_list; // none where empty
        bool nobody_reads;
    };
    const std::vector<Case> cases = {
        {"an old file of mode 0640", true, "", false},
        {"an old file with a list of its own", true, own_list, false},
        {"no old file", false, "", true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        fs::remove(work / "app.73k");
        lay_out({"app.8xk"}, sample_application());
        if (test.old_file) {
            lay_out({"app.73k"}, old_output);
            fs::remove_all(work / "app.73k");
            // Made as the old file would have been, then closed to nobody.
            write_file(work / "app.73k", old_output);
            ASSERT_EQ(removexattr((work / "app.73k").c_str(), "system.posix_acl_access"), 0);
            fs::permissions(work / "app.73k", fs::perms(0640));
            if (!test.old_list.empty()) {
                ASSERT_TRUE(set_attribute(work / "app.73k", "system.posix_acl_access",
                                          test.old_list));
            }
            ASSERT_NE(run_shell(as_nobody() + "cat " + quoted(work / "app.73k") +
                                " >/dev/null 2>&1"),
                      0);
        }
        const Result result = run({"app"});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(in_work("app.73k"), expected_conversion(sample_application()));
        if (test.old_file) {
            EXPECT_EQ(attribute_of(work / "app.73k", "system.posix_acl_access"), test.old_list);
            EXPECT_EQ(fs::status(work / "app.73k").permissions(),
                      test.old_list.empty() ? fs::perms(0640) : fs::perms(0644));
        }
        EXPECT_EQ(run_shell(as_nobody() + "cat " + quoted(work / "app.73k") + " >/dev/null 2>&1") ==
                      0,
                  test.nobody_reads);
    }
}

TEST_F(Attributes, AGroupThatCannotStayGetsNoneOfTheOldGroupsRights)
{
    // root's file in root's group, read and written by that group, and by
    // nobody through its access list or as one of the others. nobody, in
    // no group of root's, replaces it in a folder open to all: the new
    // file is nobody's and nogroup's, and nogroup gets what the others
    // get, not what root's group had. Another member of nogroup, shut out
    // before, is shut out still; nobody, the new owner, reads it.
    if (geteuid() != 0)
        GTEST_SKIP() << "only root runs a test as another user";
    program = program_anyone_may_run(root, program);
    const Bytes list = access_list({{nobody, 6}}, 6, 6, 6, 0);
    struct Case {
        const char* name;
        Bytes old_list;
        fs::perms old_mode;
        fs::perms new_mode;
    };
    // nobody may write a file of mode 0662 as one of the others, and no
    // one of them may read it.
    const std::vector<Case> cases = {
        {"an access list", list, fs::perms(0660), fs::perms(0660)},
        {"mode 0662", "", fs::perms(0662), fs::perms(0622)},
    };
    const std::string another_of_nogroup = "setpriv --reuid=4242 --regid=nogroup --clear-groups ";
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        clear_work();
        fs::permissions(work, fs::perms(0777));
        fs::permissions(capture, fs::perms(0777));
        lay_out({"app.8xk"}, sample_application());
        lay_out({"app.73k"}, old_output);
        ASSERT_EQ(chown((work / "app.73k").c_str(), 0, 0), 0);
        fs::permissions(work / "app.73k", test.old_mode);
        if (!test.old_list.empty() &&
            !set_attribute(work / "app.73k", "system.posix_acl_access", test.old_list))
            GTEST_SKIP() << "this file system keeps no access lists";
        ASSERT_NE(run_shell(another_of_nogroup + "cat " + quoted(work / "app.73k") +
                            " >/dev/null 2>&1"),
                  0);
        const Result result = run({"app"}, as_nobody());
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.status, 0);
        struct stat made {};
        ASSERT_EQ(stat((work / "app.73k").c_str(), &made), 0);
        EXPECT_EQ(made.st_uid, nobody);
        EXPECT_EQ(made.st_gid, nogroup);
        EXPECT_EQ(fs::perms(made.st_mode & 07777), test.new_mode);
        if (!test.old_list.empty()) {
            EXPECT_EQ(attribute_of(work / "app.73k", "system.posix_acl_access"),
                      access_list({{nobody, 6}}, 0, 6, 6, 0));
        }
        EXPECT_NE(run_shell(another_of_nogroup + "cat " + quoted(work / "app.73k") +
                            " >/dev/null 2>&1"),
                  0)
            << "another member of nogroup read the new file";
        EXPECT_EQ(run_shell(as_nobody() + "cat " + quoted(work / "app.73k") + " >/dev/null"), 0);
    }
}

TEST_F(Attributes, AFileSystemThatKeepsNoModesTakesAReplacement)
{
    // exFAT and FAT mounted for everyone (umask=0): every file shows 0777
    // and the mount's owner, and chmod and chown are refused even for what
    // a file already shows. A plain user makes a .73k there, then replaces
    // it: the new file is no wider than the old, and converts.
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a file system needs root";
    program = program_anyone_may_run(root, program);
    struct Mount {
        const char* name;
        const char* make;
        const char* mount;
    };
    const std::vector<Mount> mounts = {
        // exfat-fuse takes a block device, not an image.
        {"exFAT through FUSE", "mkfs.exfat",
         "sh -c 'mount.exfat-fuse -o umask=0 \"$(losetup -f --show \"$0\")\" \"$1\"'"},
        {"the kernel's exFAT", "mkfs.exfat", "mount -t exfat -o loop,umask=0"},
        {"the kernel's FAT", "mkfs.vfat", "mount -t vfat -o loop,umask=0"},
    };
    std::string not_here;
    bool any = false;
    for (const Mount& mount : mounts) {
        SCOPED_TRACE(mount.name);
        const fs::path stick = root / "stick";
        MountedFileSystem mounted(stick, "8M", mount.make, mount.mount);
        if (!mounted.why_not().empty()) {
            not_here += std::string(" ") + mount.name + ": " + mounted.why_not() + ";";
            continue;
        }
        any = true;
        std::mt19937 generator(43);
        write_file(stick / "app.8xk", random_bytes(3000, generator));
        const std::string run_there = "cd " + quoted(stick) + " && " + as_nobody() +
                                      program_command(program) + " app >" +
                                      quoted(capture / "stdout");
        fs::permissions(capture, fs::perms(0777));
        EXPECT_EQ(run_shell(run_there), 0) << read_file(capture / "stdout");
        const Bytes second = random_bytes(5000, generator);
        write_file(stick / "app.8xk", second);
        EXPECT_EQ(run_shell(run_there), 0) << read_file(capture / "stdout");
        EXPECT_EQ(read_file(capture / "stdout"), "");
        EXPECT_EQ(read_file(stick / "app.73k"), expected_conversion(second));
        std::set<std::string> left;
        for (const fs::directory_entry& entry : fs::directory_iterator(stick))
            left.insert(entry.path().filename().string());
        EXPECT_EQ(left, (std::set<std::string>{"app.73k", "app.8xk"}));
    }
    if (!any)
        GTEST_SKIP() << "no such file system here:" << not_here;
    if (!not_here.empty())
        std::cout << "[ note     ] not tested here:" << not_here << "\n";
}

} // namespace
} // namespace flashmorph::tests
