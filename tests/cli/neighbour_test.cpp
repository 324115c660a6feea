// End-to-end tests of what another user sharing a directory with a run can make it do: links
// planted under the output name or the input's name, control files and earlier outputs of other
// users, private inputs, files of the kernel, changes made while a run waits for a lock, runs that
// cannot make their output, and standard descriptors that lead into the run's own files. Where the
// neighbour is another user, the test runs as root and the neighbour is the user nobody (65534),
// made with setpriv; where it is another process of the caller's own, any user runs the test.
// Every row checks the exit status, standard output and error, and every file under the test's
// directory, its bytes and its mode, afterwards.

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli_support.h"
#include "cli/process.h"
#include "support/temp_dir.h"

namespace kalmur::testing {
namespace {

namespace fs = std::filesystem;

const uid_t NOBODY = NOBODY_USER.uid;

const std::string CONTROL_FOREIGN = "Steuerdatei geh\x94rt einem anderen Benutzer: KALMUR.CTL";
const std::string CONTROL_READABLE = "Steuerdatei ist f\x81r andere Benutzer lesbar: KALMUR.CTL";
const std::string OWN_DIRECTORY_LINE =
    "kalmur: KALMUR.CTL: Steuerdatei eines anderen Benutzers; KALMUR bitte in einem eigenen "
    "Verzeichnis aufrufen\n";
const std::string INPUT_CHANGED = "Eingabedatei wurde w\x84hrend des Laufs ver\x84ndert: ";
const std::string TOO_MANY_FILES = "Zu viele offene Dateien: ";
const std::string CONTROL_LINKED = "Steuerdatei hat weitere Namen (harte Verweise): KALMUR.CTL";

// Runs a shell command line as the user nobody in the directory cwd, for what a neighbour does.
void as_neighbour(const fs::path& cwd, const std::string& command) {
  const ChildRun done = run_child("/bin/sh", {"-c", command}, {.cwd = cwd, .user = NOBODY_USER});
  ASSERT_TRUE(done.end.exited && done.end.exit_status == 0)
      << command << ": " << done.describe() << done.errors;
}

// Every entry under root with its mode: "0644 " followed by what tree_contents says of it.
Tree tree_with_modes(const fs::path& root) {
  Tree tree = tree_contents(root);
  const Tree modes = tree_modes(root);
  for (auto& [name, value] : tree) value = modes.at(name) + " " + value;
  return tree;
}

// Where the other party is another process of the caller's own: any user runs these.
class SameUserTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // A neighbour must reach the shared directory below the test's own.
    fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  }

  // A fresh directory that everyone may write to, sticky, as /tmp is.
  fs::path fresh_shared(const std::string& name = "shared") {
    const fs::path shared = dir_ / name;
    fs::remove_all(shared);
    fs::create_directory(shared);
    chmod(shared.c_str(), 01777);
    return shared;
  }
};

// Where the other party is another user, which root becomes with setpriv.
class NeighbourTest : public SameUserTest {
 protected:
  void SetUp() override {
    SameUserTest::SetUp();
    if (!can_run_as_another_user()) {
      GTEST_SKIP() << "needs root and " << SETPRIV << " to act as another user";
    }
  }
};

// A refused call: exit 2, the message, and every file under the test's directory, bytes and
// modes, as before the run.
void expect_refusal(const fs::path& root, const fs::path& cwd, const std::vector<std::string>& args,
                    const std::string& message, const std::string& error_line = "") {
  const Tree before = tree_with_modes(root);
  const ChildRun run = run_child(KALMUR_BINARY, args, {.cwd = cwd});
  EXPECT_TRUE(run.end.exited && run.end.exit_status == 2) << run.describe();
  EXPECT_EQ(run.output, BANNER + message + "\n") << printable(run.output);
  EXPECT_EQ(run.errors, error_line) << printable(run.errors);
  EXPECT_EQ(tree_with_modes(root), before);
}

TEST_F(NeighbourTest, WhatANeighbourPlantsInASharedDirectoryIsRefused) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> plant;  // in the shared directory, as the neighbour
    std::vector<std::string> args;
    std::string message;
    std::string error_line;
  };
  fs::create_directory(dir_ / "privat");
  chmod((dir_ / "privat").c_str(), 0700);
  const Case cases[] = {
      {"a link under the output name to the victim's file",
       [](const fs::path& shared) { as_neighbour(shared, "ln -s opfer.txt IN.SRT"); },
       {"in.txt", "\\n"},
       CANNOT_CREATE_OUTPUT + "IN.SRT",
       reason_line("IN.SRT", FOREIGN_LINK_REASON)},
      {"a dangling link under the output name into a directory only root may enter",
       [&](const fs::path& shared) {
         as_neighbour(shared, "ln -s " + (dir_ / "privat/boese").string() + " IN.SRT");
       },
       {"in.txt", "\\n"},
       CANNOT_CREATE_OUTPUT + "IN.SRT",
       reason_line("IN.SRT", FOREIGN_LINK_REASON)},
      {"a link under the input's name to the victim's private file",
       [](const fs::path& shared) { as_neighbour(shared, "ln -s opfer.txt verweis.txt"); },
       {"verweis.txt", "\\n"},
       "Datei nicht gefunden",
       reason_line("verweis.txt", FOREIGN_LINK_REASON)},
      {"the victim's own link to the neighbour's link to the victim's file",
       [](const fs::path& shared) {
         as_neighbour(shared, "ln -s opfer.txt fremd.txt");
         fs::create_symlink("fremd.txt", shared / "eigen.txt");
       },
       {"eigen.txt", "\\n"},
       "Datei nicht gefunden",
       reason_line("eigen.txt", FOREIGN_LINK_REASON)},
      {"a link on the way to the input, as a directory",
       [](const fs::path& shared) { as_neighbour(shared, "ln -s . ordner"); },
       {"ordner/in.txt", "\\n"},
       "Datei nicht gefunden",
       reason_line("ordner/in.txt", FOREIGN_LINK_REASON)},
      {"a control file that everyone may write",
       [](const fs::path& shared) { as_neighbour(shared, "umask 0 && : > KALMUR.CTL"); },
       {"in.txt", "\\n"},
       CONTROL_FOREIGN,
       OWN_DIRECTORY_LINE},
      {"an earlier output of the neighbour's, which would get the victim's text",
       [](const fs::path& shared) { as_neighbour(shared, "umask 0 && echo alt > IN.SRT"); },
       {"in.txt", "\\n"},
       CANNOT_CREATE_OUTPUT + "IN.SRT",
       reason_line("IN.SRT", FOREIGN_FILE_REASON)},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const fs::path shared = fresh_shared();
    write_file(shared / "opfer.txt", "geheim\nb\na\n");
    chmod((shared / "opfer.txt").c_str(), 0600);
    write_file(shared / "in.txt", "z\ny\n");
    row.plant(shared);
    expect_refusal(dir_, shared, row.args, row.message, row.error_line);
    EXPECT_FALSE(fs::exists(dir_ / "privat/boese"));
  }
}

// Whoever may write a directory may plant a link there, sticky or not: a member of a group
// directory's group, the owner of a directory that someone else sorts in. A link of neither the
// caller nor root is refused in every directory, for root and for an ordinary caller, at the output
// name and at the input's name, before anything changes. Root's own link is no safer where another
// user may have moved it there (a directory that others may write and that is not sticky, or that
// another user owns): refused too; where nobody else may move it, it is followed.
TEST_F(NeighbourTest, LinksOfAnotherUserAreRefusedInEveryDirectory) {
  constexpr uid_t CALLER = 4242;  // an ordinary caller, a member of the group GROUP
  constexpr gid_t GROUP = 4343;
  const std::string LINK_IN_SHARED_REASON =
      "Verweis in einem Verzeichnis, in das andere Benutzer Verweise legen k\x94nnen";
  struct Directory {
    const char* name;
    uid_t owner;
    gid_t group;
    mode_t mode;
    bool root_link_followed;  // whether root's link there may be followed
  };
  // The neighbour nobody is a member of GROUP, or owns the directory.
  const Directory directories[] = {
      {"a group directory, setgid", 0, GROUP, 02775, false},
      {"a group directory, setgid and sticky", 0, GROUP, 03775, true},
      {"the neighbour's own directory", NOBODY, NOBODY, 0755, false},
      {"the neighbour's own directory that everyone may write to, not sticky", NOBODY, NOBODY, 0777,
       false},
      {"the caller's own directory, a link given to the neighbour", CALLER, GROUP, 0755, false},
  };
  struct Planted {
    const char* name;
    const char* link;  // the link's name; it leads to opfer.txt beside it
    std::vector<std::string> args;
    std::string message;
    std::string reason_name;
  };
  const Planted planted[] = {
      {"at the output name",
       "IN.SRT",
       {"in.txt", "\\n"},
       CANNOT_CREATE_OUTPUT + "IN.SRT",
       "IN.SRT"},
      {"at the input's name",
       "verweis.txt",
       {"verweis.txt", "\\n"},
       "Datei nicht gefunden",
       "verweis.txt"},
  };
  for (const bool as_root : {true, false}) {
    for (const uid_t link_owner : {NOBODY, uid_t{0}}) {
      for (const Directory& directory : directories) {
        // An ordinary caller sorts only where it may write: in a group directory of its group, in
        // one that everyone may write to, or in its own.
        if (!as_root && directory.owner == NOBODY && (directory.mode & 02) == 0) continue;
        const uid_t caller = as_root ? 0 : CALLER;
        // Root's link where only root's or the caller's may stand is followed; see below.
        if (link_owner == 0 && directory.root_link_followed) continue;
        // Root's link in the caller's own directory, for that caller: nobody else may move it.
        if (link_owner == 0 && directory.owner == CALLER && !as_root) continue;
        for (const Planted& link : planted) {
          SCOPED_TRACE(std::string(as_root ? "root: " : "an ordinary caller: ") + directory.name +
                       ", " + link.name + (link_owner == 0 ? ", root's link" : ""));
          const fs::path work = dir_ / "arbeit";
          fs::remove_all(work);
          fs::create_directory(work);
          write_file(work / "in.txt", "z\ny\n");
          write_file(work / "opfer.txt", "geheim\nb\na\n");
          chmod((work / "opfer.txt").c_str(), 0600);
          for (const char* name : {"in.txt", "opfer.txt"}) {
            ASSERT_EQ(chown((work / name).c_str(), caller, as_root ? 0 : GROUP), 0);
          }
          fs::create_symlink("opfer.txt", work / link.link);
          ASSERT_EQ(lchown((work / link.link).c_str(), link_owner, link_owner), 0);
          ASSERT_EQ(chown(work.c_str(), directory.owner, directory.group), 0);
          ASSERT_EQ(chmod(work.c_str(), directory.mode), 0);
          ChildOptions options{.cwd = work};
          if (!as_root) options.user = User{4242, 4343, {4343}};
          const Tree before = tree_with_modes(dir_);
          const ChildRun run = run_child(KALMUR_BINARY, link.args, options);
          EXPECT_TRUE(run.end.exited && run.end.exit_status == 2) << run.describe();
          EXPECT_EQ(run.output, BANNER + link.message + "\n") << printable(run.output);
          EXPECT_EQ(run.errors,
                    reason_line(link.reason_name,
                                link_owner == 0 ? LINK_IN_SHARED_REASON : FOREIGN_LINK_REASON))
              << printable(run.errors);
          EXPECT_EQ(tree_with_modes(dir_), before);
        }
      }
    }
  }
  // Root's link where nobody else may move it is followed, for an ordinary caller: in a sticky
  // group directory of root's, and in the caller's own directory.
  for (const mode_t mode : {mode_t{03775}, mode_t{0755}}) {
    SCOPED_TRACE(mode);
    const fs::path work = dir_ / "arbeit";
    fs::remove_all(work);
    fs::create_directory(work);
    write_file(work / "in.txt", "z\ny\n");
    write_file(work / "ECHT.SRT", "alt\n");
    fs::create_symlink("ECHT.SRT", work / "IN.SRT");
    for (const char* name : {"in.txt", "ECHT.SRT"}) {
      ASSERT_EQ(chown((work / name).c_str(), CALLER, GROUP), 0);
    }
    ASSERT_EQ(chown(work.c_str(), mode == 0755 ? CALLER : 0, GROUP), 0);
    ASSERT_EQ(chmod(work.c_str(), mode), 0);
    const ChildRun run = run_child(KALMUR_BINARY, {"in.txt", "\\n"},
                                   {.cwd = work, .user = User{4242, 4343, {4343}}});
    EXPECT_TRUE(run.end.exited && run.end.exit_status == 0) << run.describe() << run.errors;
    EXPECT_EQ(read_file(work / "ECHT.SRT"), "y\nz\n");
    EXPECT_TRUE(fs::is_symlink(work / "IN.SRT"));
  }
}

TEST_F(SameUserTest, LinksThatTheKernelWouldFollowAreFollowed) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::string sorted_into;  // relative to the directory the run works in
  };
  const Case cases[] = {
      {"the caller's own link in a shared directory",
       [](const fs::path& work) {
         fs::create_directory(work / "ziel");
         write_file(work / "ziel/ECHT.SRT", "alt\n");
         fs::create_symlink("ziel/ECHT.SRT", work / "IN.SRT");
       },
       "ziel/ECHT.SRT"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const fs::path work = fresh_shared();
    write_file(work / "in.txt", "z\ny\n");
    row.make(work);
    const ChildRun run = run_child(KALMUR_BINARY, {"in.txt", "\\n"}, {.cwd = work});
    EXPECT_TRUE(run.end.exited && run.end.exit_status == 0) << run.describe();
    EXPECT_EQ(run.output, complete_run_output(2, "IN.SRT"));
    EXPECT_EQ(read_file(work / row.sorted_into), "y\nz\n");
    EXPECT_TRUE(fs::is_symlink(work / "IN.SRT"));
  }
}

// What a private input leaves readable: nothing more than the input itself is.
TEST_F(NeighbourTest, APrivateInputGetsAPrivateOutputAndControlFile) {
  struct Case {
    const char* name;
    mode_t input_mode;
    mode_t umask_value;
    std::function<void()> before;  // in the directory, before the run
    std::string refusal;           // the message of a refused run; empty: the run completes
    std::string output_mode;
    std::string control_mode;
  };
  const auto control_file = [](mode_t mode, bool nobodys) {
    return [mode, nobodys] {
      write_file("KALMUR.CTL", "alt");
      chmod("KALMUR.CTL", mode);
      if (nobodys) {
        ASSERT_EQ(chown("KALMUR.CTL", NOBODY, NOBODY), 0);
      }
    };
  };
  const Case cases[] = {
      {"new files, umask 022", 0600, 022, [] {}, "", "0600", "0600"},
      {"new files, input 0640", 0640, 0, [] {}, "", "0640", "0640"},
      {"own control file readable by all is narrowed", 0600, 022, control_file(0644, false), "",
       "0600", "0600"},
      {"own control file open to all is narrowed, write bits too", 0600, 022,
       control_file(0666, false), "", "0600", "0600"},
      {"own control file of another group keeps no group bits", 0640, 022,
       [&] {
         control_file(0660, false)();
         ASSERT_EQ(chown("KALMUR.CTL", static_cast<uid_t>(-1), NOBODY), 0);
       },
       "", "0640", "0600"},
      {"another user's control file readable by all", 0600, 022, control_file(0644, true),
       CONTROL_READABLE, "", ""},
      {"another user's private control file, whose owner may not read the input", 0600, 022,
       control_file(0600, true), CONTROL_FOREIGN, "", ""},
      {"a control file with a second name", 0600, 022,
       [&] {
         control_file(0600, false)();
         fs::create_hard_link("KALMUR.CTL", "zweiter_name");
       },
       CONTROL_LINKED, "", ""},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    fs::remove("KALMUR.CTL");
    fs::remove("zweiter_name");
    fs::remove("PRIVAT.SRT");
    write_file("privat.txt", "z\ny\n");
    chmod("privat.txt", row.input_mode);
    row.before();
    if (!row.refusal.empty()) {
      expect_refusal(dir_, dir_, {"privat.txt", "\\n"}, row.refusal,
                     row.refusal == CONTROL_LINKED
                         ? reason_line(CTL, "Datei mit weiteren Namen (harte Verweise)")
                         : OWN_DIRECTORY_LINE);
      continue;
    }
    const ChildRun run =
        run_child(KALMUR_BINARY, {"privat.txt", "\\n"}, {.umask_value = row.umask_value});
    EXPECT_TRUE(run.end.exited && run.end.exit_status == 0) << run.describe();
    EXPECT_EQ(read_file("PRIVAT.SRT"), "y\nz\n");
    const Tree modes = tree_modes(dir_);
    EXPECT_EQ(modes.at("PRIVAT.SRT"), row.output_mode);
    EXPECT_EQ(modes.at("KALMUR.CTL"), row.control_mode);
  }
}

const std::string GETFACL = "/usr/bin/getfacl";
const std::string SETFACL = "/usr/bin/setfacl";

// The access ACL of path as getfacl prints it: numeric ids, no header, no effective rights; the
// owner's, the group's and everyone's entries show the permission bits where there is no ACL.
std::string acl_of(const fs::path& path) {
  const ChildRun run = run_child(GETFACL, {"-c", "-n", "-E", path.string()});
  EXPECT_TRUE(run.end.exited && run.end.exit_status == 0) << path << ": " << run.errors;
  return run.output;
}

// Runs setfacl with args; false when it fails.
bool set_acl(const std::vector<std::string>& args) {
  const ChildRun run = run_child(SETFACL, args);
  return run.end.exited && run.end.exit_status == 0;
}

// An input with an access ACL: its named users and groups read the output and the control file as
// they read the input, nobody else does, and the owning group gets no more than its own entry
// (with an ACL, the group bits are the mask). Without one, the output and the control file carry
// no named entry, also where the directory hands one down or an own control file had one. Another
// user's control file with an ACL is refused, as it may grant what its bits do not show.
TEST_F(NeighbourTest, AccessListsFollowTheInput) {
  if (!fs::exists(GETFACL) || !fs::exists(SETFACL)) GTEST_SKIP() << "needs getfacl and setfacl";
  write_file("probe", "");
  if (!set_acl({"-m", "u:65534:r", "probe"})) GTEST_SKIP() << "no ACLs on this file system";
  fs::remove("probe");
  struct Case {
    const char* name;
    mode_t input_mode;
    std::string input_acl;         // setfacl -m argument for the input; empty: none
    std::function<void()> before;  // in the directory, once the input is there
    std::string output_acl;
    std::string control_acl;
    std::string refusal;  // the message of a refused run; empty: the run completes
  };
  const std::string PRIVATE_BITS = "user::rw-\ngroup::---\nother::---\n\n";
  const std::string GROUP_READS = "user::rw-\ngroup::r--\nother::---\n\n";
  const std::string NAMED_GROUP_READS =
      "user::rw-\ngroup::---\ngroup:4500:r--\nmask::r--\nother::---\n\n";
  const Case cases[] = {
      {"a group named in the input's ACL reads both, the owning group does not", 0600, "g:4500:r",
       [] {}, NAMED_GROUP_READS, NAMED_GROUP_READS, ""},
      {"a user named with write as well, under the umask's mask", 0644, "u:65534:rw", [] {},
       "user::rw-\nuser:65534:rw-\ngroup::r--\nmask::r--\nother::r--\n\n",
       "user::rw-\nuser:65534:rw-\ngroup::r--\nmask::r--\nother::r--\n\n", ""},
      {"a mask alone: the owning group's own entry counts", 0600, "m::r", [] {}, PRIVATE_BITS,
       PRIVATE_BITS, ""},
      {"the directory's default ACL is not inherited", 0640, "",
       [] {
         ASSERT_TRUE(set_acl({"-d", "-m", "u:65534:r", "."}));
       },
       GROUP_READS, GROUP_READS, ""},
      {"an own control file loses an entry of its own", 0640, "",
       [] {
         write_file("KALMUR.CTL", "alt");
         chmod("KALMUR.CTL", 0640);
         ASSERT_TRUE(set_acl({"-m", "u:65534:r", "KALMUR.CTL"}));
       },
       GROUP_READS, GROUP_READS, ""},
      {"an earlier output's bits with the input's named entries", 0640, "g:4500:r",
       [] {
         write_file("ACL.SRT", "alt");
         chmod("ACL.SRT", 0644);
       },
       "user::rw-\ngroup::r--\ngroup:4500:r--\nmask::r--\nother::---\n\n",
       "user::rw-\ngroup::r--\ngroup:4500:r--\nmask::r--\nother::---\n\n", ""},
      {"another user's control file whose bits show nothing beyond the input's", 0640, "",
       [] {
         // The input is that user's, whose group reads it; the ACL lets a user read the keys who
         // may not read the input.
         ASSERT_EQ(chown("acl.txt", NOBODY, NOBODY), 0);
         write_file("KALMUR.CTL", "alt");
         ASSERT_TRUE(set_acl({"-m", "u:4600:r", "KALMUR.CTL"}));
         chmod("KALMUR.CTL", 0640);
         ASSERT_EQ(chown("KALMUR.CTL", NOBODY, NOBODY), 0);
       },
       "", "", CONTROL_READABLE},
      {"another user's control file whose group the input's ACL shuts out", 0660,
       "u:4600:rw,g::---",
       [] {
         // The group bits of the input show its mask; its group itself may read nothing.
         ASSERT_EQ(chown("acl.txt", NOBODY, NOBODY), 0);
         write_file("KALMUR.CTL", "alt");
         chmod("KALMUR.CTL", 0660);
         ASSERT_EQ(chown("KALMUR.CTL", NOBODY, NOBODY), 0);
       },
       "", "", CONTROL_READABLE},
      {"an earlier output of a user whom the input's ACL shuts out", 0644, "u:4600:---",
       [] {
         write_file("ACL.SRT", "alt");
         chmod("ACL.SRT", 0666);
         ASSERT_EQ(chown("ACL.SRT", 4600, 4600), 0);
       },
       // Root's output, not the earlier output's owner's, who would read it as its owner.
       "user::rw-\nuser:4600:---\ngroup::r--\nmask::r--\nother::r--\n\n",
       "user::rw-\nuser:4600:---\ngroup::r--\nmask::r--\nother::r--\n\n", ""},
      {"an output of another group than the input's, which the input's ACL shuts out", 0644,
       "g:0:---",
       [] {
         // The input's group is 4500; the output keeps root's group 0, which the input denies.
         ASSERT_EQ(chown("acl.txt", 0, 4500), 0);
         write_file("ACL.SRT", "alt");
         chmod("ACL.SRT", 0644);
       },
       "user::rw-\ngroup::---\ngroup:0:---\ngroup:4500:r--\nmask::r--\nother::r--\n\n",
       "user::rw-\ngroup::r--\ngroup:0:---\nmask::r--\nother::r--\n\n", ""},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const fs::path work = dir_ / "acl";
    fs::remove_all(work);
    fs::create_directory(work);
    fs::current_path(work);
    write_file("acl.txt", "z\ny\n");
    chmod("acl.txt", row.input_mode);
    if (!row.input_acl.empty()) {
      ASSERT_TRUE(set_acl({"-m", row.input_acl, "acl.txt"}));
    }
    row.before();
    if (!row.refusal.empty()) {
      expect_refusal(work, work, {"acl.txt", "\\n"}, row.refusal, OWN_DIRECTORY_LINE);
      fs::current_path(dir_);
      continue;
    }
    const ChildRun run = run_child(KALMUR_BINARY, {"acl.txt", "\\n"}, {.umask_value = 022});
    EXPECT_TRUE(run.end.exited && run.end.exit_status == 0) << run.describe() << run.errors;
    EXPECT_EQ(read_file("ACL.SRT"), "y\nz\n");
    EXPECT_EQ(acl_of("ACL.SRT"), row.output_acl);
    EXPECT_EQ(acl_of("KALMUR.CTL"), row.control_acl);
    struct stat output {};
    ASSERT_EQ(stat("ACL.SRT", &output), 0);
    EXPECT_EQ(output.st_uid, 0u);
    fs::current_path(dir_);
  }
}

// A new control file and a new output get the input's group, whatever group the directory hands
// down: another group's members could otherwise read the keys of a private input.
TEST_F(NeighbourTest, NewFilesTakeTheInputsGroup) {
  fs::create_directory("gruppe");
  ASSERT_EQ(chown("gruppe", 0, NOBODY), 0);
  chmod("gruppe", 02775);
  write_file("gruppe/in.txt", "z\ny\n");
  ASSERT_EQ(chown("gruppe/in.txt", geteuid(), getegid()), 0);
  chmod("gruppe/in.txt", 0640);
  const ChildRun run = run_child(KALMUR_BINARY, {"in.txt", "\\n"}, {.cwd = dir_ / "gruppe"});
  EXPECT_TRUE(run.end.exited && run.end.exit_status == 0) << run.describe();
  for (const char* name : {"gruppe/KALMUR.CTL", "gruppe/IN.SRT"}) {
    SCOPED_TRACE(name);
    struct stat info {};
    ASSERT_EQ(stat(name, &info), 0);
    EXPECT_EQ(info.st_gid, getegid());
    EXPECT_EQ(info.st_mode & 07777u, 0640u);
  }
}

// A new control file is private from its creation on and gets its final rights only after: a
// reader who opens it in between, as the directory's default ACL or the umask would have let
// them, finds nothing to read. Seen in the system call that creates it.
TEST_F(SameUserTest, ANewControlFileIsCreatedPrivate) {
  const std::string strace = "/usr/bin/strace";
  if (!fs::exists(strace)) GTEST_SKIP() << "needs strace to see the creating call";
  const ChildRun probe = run_child(strace, {"-o", "/dev/null", "/bin/true"});
  if (!probe.end.exited || probe.end.exit_status != 0) {
    GTEST_SKIP() << "strace cannot trace here (no ptrace): " << probe.errors;
  }
  write_file("offen.txt", "z\ny\n");
  chmod("offen.txt", 0666);
  // A sanitizer's leak check cannot run under strace: it is off for this run.
  const ChildRun run = run_child(
      strace, {"-f", "-e", "trace=openat", "-o", "calls.txt", KALMUR_BINARY, "offen.txt", "\\n"},
      {.umask_value = 0, .environment = {"ASAN_OPTIONS=detect_leaks=0"}});
  ASSERT_TRUE(run.end.exited && run.end.exit_status == 0) << run.describe() << run.errors;
  const std::string calls = read_file("calls.txt");
  const std::size_t created = calls.find("\"KALMUR.CTL\", O_RDWR|O_CREAT|O_EXCL");
  ASSERT_NE(created, std::string::npos) << calls;
  const std::string call = calls.substr(created, calls.find('\n', created) - created);
  EXPECT_NE(call.find(", 0600)"), std::string::npos) << call;
  // Its final mode follows the input's, the umask of 0 granting all that the input grants.
  struct stat info {};
  ASSERT_EQ(stat("KALMUR.CTL", &info), 0);
  EXPECT_EQ(info.st_mode & 07777u, 0666u);
}

// A caller who may not give the new files the input's group (no member of it) gives their own
// group no more than everyone gets: that group's members might not read the input.
TEST_F(NeighbourTest, NewFilesOfAnotherGroupGetNoGroupBits) {
  const fs::path work = fresh_shared("fremdgruppe");
  chmod(work.c_str(), 0777);
  write_file(work / "in.txt", "z\ny\n");
  ASSERT_EQ(chown((work / "in.txt").c_str(), 4242, 4500), 0);
  chmod((work / "in.txt").c_str(), 0660);
  const ChildRun run = run_child(KALMUR_BINARY, {"in.txt", "\\n"},
                                 {.cwd = work, .umask_value = 022, .user = User{4242, 4343}});
  EXPECT_TRUE(run.end.exited && run.end.exit_status == 0) << run.describe() << run.errors;
  for (const char* name : {"IN.SRT", "KALMUR.CTL"}) {
    SCOPED_TRACE(name);
    struct stat info {};
    ASSERT_EQ(stat((work / name).c_str(), &info), 0);
    EXPECT_EQ(info.st_gid, 4343u);
    EXPECT_EQ(info.st_mode & 07777u, 0600u);
  }
}

// An ordinary user's run names its unnamed output for the rename as well (on older kernels only
// through /proc), and leaves nothing else behind.
TEST_F(NeighbourTest, AnOrdinaryUsersRunPutsItsOutputInPlace) {
  const fs::path own = fresh_shared("eigen");
  ASSERT_EQ(chown(own.c_str(), NOBODY, NOBODY), 0);
  chmod(own.c_str(), 0755);
  const std::vector<std::vector<std::string>> ways = {
      {KALMUR_BINARY, "in.txt", "\\n"},
      {KALMUR_FAULT_BINARY, "proc-link,count", "in.txt", "\\n"},
  };
  for (const std::vector<std::string>& way : ways) {
    SCOPED_TRACE(way[0] + " " + way[1]);
    as_neighbour(own, "printf 'z\\ny\\n' > in.txt && echo alt > IN.SRT");
    const ChildRun run =
        run_child(way[0], {way.begin() + 1, way.end()}, {.cwd = own, .user = NOBODY_USER});
    EXPECT_TRUE(run.end.exited && run.end.exit_status == 0) << run.describe();
    EXPECT_EQ(read_file(own / "IN.SRT"), "y\nz\n");
    EXPECT_EQ(unfinished_outputs(own).size(), 0u);
    struct stat info {};
    ASSERT_EQ(stat((own / "IN.SRT").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, NOBODY);
  }
}

// A file of the kernel's own file systems is no input: the host name stays as it was. The run goes
// on in a private mount and host name namespace, so that a fault here cannot rename the machine.
// Files of the kernel's own file systems are views of the running system: writing one acts on it.
// They are refused before the open for writing, with the refusal's reason also where the open
// itself would fail (drop_caches may only be written).
TEST_F(NeighbourTest, KernelFilesAreNoInput) {
  const fs::path result = dir_ / "result";
  const fs::path queues = dir_ / "mq";
  fs::create_directory(queues);
  Child child = Child::fork_copy([&]() -> int {
    // A mount namespace for the message queue file system, and an IPC namespace of its own, which
    // the queues made there belong to: none is left on the machine.
    if (unshare(CLONE_NEWNS | CLONE_NEWUTS | CLONE_NEWIPC) != 0) return 77;
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 77;
    static constexpr char NAME[] = "kalmur-probe";
    if (sethostname(NAME, sizeof NAME - 1) != 0) return 77;
    if (mount("none", queues.c_str(), "mqueue", 0, nullptr) != 0) return 77;
    write_file(queues / "warteschlange", "");
    std::string seen;
    for (const std::string& name :
         {std::string("/proc/sys/kernel/hostname"), std::string("/proc/sys/vm/drop_caches"),
          (queues / "warteschlange").string()}) {
      const ChildRun run = run_child(KALMUR_BINARY, {name, "XX"});
      seen += run.end.describe() + "|" + run.output + "|" + run.errors + "\n";
    }
    // A current directory there would make KALMUR.CTL a message queue: refused before the input
    // gets its end marker.
    write_file(dir_ / "eingabe.txt", "b\na");
    const ChildRun in_queues =
        run_child(KALMUR_BINARY, {(dir_ / "eingabe.txt").string(), "\\n"}, {.cwd = queues});
    seen += in_queues.end.describe() + "|" + in_queues.output + "|" + in_queues.errors + "|" +
            read_file(dir_ / "eingabe.txt") + "|" +
            std::to_string(fs::exists(queues / CTL) ? 1 : 0) + "\n";
    char now[64] = {};
    gethostname(now, sizeof now - 1);
    write_file(result, seen + now);
    umount(queues.c_str());
    return 0;
  });
  const std::optional<ChildEnd> end = child.wait();
  ASSERT_TRUE(end && end->exited);
  if (end->exit_status == 77) GTEST_SKIP() << "no private mount and host name namespace here";
  std::string expected;
  for (const std::string& name :
       {std::string("/proc/sys/kernel/hostname"), std::string("/proc/sys/vm/drop_caches"),
        (queues / "warteschlange").string()}) {
    expected += "exit 2|" + NOT_FOUND_OUTPUT + "|" + reason_line(name, KERNEL_FILE_REASON) + "\n";
  }
  expected += "exit 2|" + BANNER + "Datei kann nicht angelegt werden: KALMUR.CTL\n|" +
              reason_line(CTL, KERNEL_FILE_REASON) + "|b\na|0\n";
  EXPECT_EQ(read_file(result), expected + "kalmur-probe");
  EXPECT_FALSE(fs::exists(dir_ / "KALMUR.CTL"));
}

const std::string WAITING_FOR_CONTROL_LINE =
    "kalmur: KALMUR.CTL: warte auf die Sperre der Steuerdatei, die ein anderer Prozess h\x84lt\n";
const std::string WAITING_FOR_INPUT_LINE =
    "kalmur: gesperrt.txt: warte auf die Sperre der Eingabedatei, die ein anderer Prozess "
    "h\x84lt\n";

// Waits until child's standard error holds line, for at most two seconds.
bool wait_for_errors(Child& child, const std::string& line) {
  for (int i = 0; i < 200 && child.errors().find(line) == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return child.errors().find(line) != std::string::npos;
}

// Waits until child sleeps in a lock, for at most five seconds: three looks in a row, 10 ms apart,
// so that a quick call of the same kind before the wait (a run's fcntl on a descriptor, seen while
// a busy machine had it off the processor) is not taken for it, and the answer is what was seen.
bool wait_in_lock(const Child& child) {
  int seen = 0;
  for (int i = 0; i < 500 && seen < 3; ++i) {
    seen = child.waits_in_lock() ? seen + 1 : 0;
    if (seen < 3) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return seen == 3;
}

// Changes made while a run waits for the control file's lock, held by the test, and while it is
// held after its writer, just before it looks at its files for the last time: the run acts on what
// it finds then, not on what it saw before.
TEST_F(NeighbourTest, WhatChangesDuringTheRunCounts) {
  enum class When { WAITING_FOR_THE_LOCK, BEFORE_THE_OUTPUT_IS_PLACED };
  struct Case {
    const char* name;
    When when;
    std::function<void()> change;
    int status;
    std::string last_line;
    std::string earlier_after;  // IN.SRT afterwards
    std::string earlier_mode;
    std::string old_input_after;  // the file that in.txt named when the run began
  };
  const std::string sorted = "y\nz\n";
  const auto protect_output = [] { chmod("IN.SRT", 0444); };
  const auto private_output = [] { chmod("IN.SRT", 0600); };
  const auto save_over_input = [] {
    write_file("neu.tmp", "neu\n");
    fs::rename("neu.tmp", "in.txt");
  };
  const auto protect_input = [] { chmod("in.txt", 0444); };
  const auto replace_control_file = [] {
    write_file("neu.ctl", "");
    fs::rename("neu.ctl", "KALMUR.CTL");
  };
  // A rewrite in place of the same size whose modification time is then set back, as a backup
  // tool that restores times does.
  const auto rewrite_keeping_times = [] {
    struct stat before {};
    ASSERT_EQ(stat("in.txt", &before), 0);
    const int fd = open("in.txt", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::string same_size(static_cast<std::size_t>(before.st_size), 'q');
    ASSERT_EQ(pwrite(fd, same_size.data(), same_size.size(), 0),
              static_cast<ssize_t>(same_size.size()));
    close(fd);
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, "in.txt", times, 0), 0);
  };
  const auto new_input_mode = [] { chmod("in.txt", 0640); };
  const When waiting = When::WAITING_FOR_THE_LOCK;
  const When placing = When::BEFORE_THE_OUTPUT_IS_PLACED;
  const Case cases[] = {
      {"earlier output made write-protected", waiting, protect_output, 2,
       CANNOT_CREATE_OUTPUT + "IN.SRT", "alt\n", "0444", "z\ny"},
      {"earlier output made private", waiting, private_output, 0, "IN.SRT", sorted, "0600",
       "z\ny\n"},
      {"input saved over by an editor", waiting, save_over_input, 2, INPUT_CHANGED + "in.txt",
       "alt\n", "0644", "z\ny"},
      {"input made write-protected", waiting, protect_input, 2, "Datei nicht gefunden", "alt\n",
       "0644", "z\ny"},
      {"control file replaced by another", waiting, replace_control_file, 2,
       "Steuerdatei wurde w\x84hrend des Laufs ersetzt: KALMUR.CTL", "alt\n", "0644", "z\ny"},
      {"earlier output made write-protected", placing, protect_output, 2,
       CANNOT_CREATE_OUTPUT + "IN.SRT", "alt\n", "0444", "z\ny\n"},
      {"earlier output made private", placing, private_output, 0, "IN.SRT", sorted, "0600",
       "z\ny\n"},
      {"input saved over by an editor", placing, save_over_input, 2, INPUT_CHANGED + "in.txt",
       "alt\n", "0644", "z\ny\n"},
      {"input rewritten with its times set back", placing, rewrite_keeping_times, 2,
       INPUT_CHANGED + "in.txt", "alt\n", "0644", "qqqq"},
      {"input's mode changed", placing, new_input_mode, 2, INPUT_CHANGED + "in.txt", "alt\n",
       "0644", "z\ny\n"},
  };
  const std::vector<std::string> args{"in.txt", "\\n"};
  write_file("in.txt", "z\ny");
  const unsigned long operations = count_operations(args);
  ASSERT_GT(operations, 20u);
  fs::remove("IN.SRT");
  for (const Case& row : cases) {
    SCOPED_TRACE(std::string(row.name) + (row.when == waiting ? ", waiting for the lock"
                                                              : ", before the output is placed"));
    fs::remove("in.txt");
    fs::remove("alt.txt");
    write_file("in.txt", "z\ny");
    fs::create_hard_link("in.txt", "alt.txt");
    write_file("IN.SRT", "alt\n");
    chmod("IN.SRT", 0644);
    std::optional<Child> run;
    if (row.when == waiting) {
      const int lock = open("KALMUR.CTL", O_RDWR | O_CREAT | O_CLOEXEC, 0644);
      ASSERT_GE(lock, 0);
      ASSERT_EQ(flock(lock, LOCK_EX), 0);
      run.emplace(KALMUR_BINARY, args);
      ASSERT_TRUE(wait_in_lock(*run)) << "the run does not wait for the lock";
      row.change();
      close(lock);
    } else {
      // Held before the writes are checked that a file system reports late: after the writer,
      // before every last look.
      std::vector<std::string> held{"pause:" + std::to_string(operations - 8)};
      held.insert(held.end(), args.begin(), args.end());
      run.emplace(KALMUR_FAULT_BINARY, held);
      ASSERT_TRUE(run->wait_stopped());
      row.change();
      run->resume();
    }
    const std::string input_now = read_file("in.txt");
    const ChildRun end = run->finish();
    EXPECT_TRUE(end.end.exited && end.end.exit_status == row.status) << end.describe();
    std::string output = end.output;
    if (!output.empty()) output.pop_back();
    EXPECT_EQ(output.substr(output.rfind('\n') + 1), row.last_line);
    EXPECT_EQ(read_file("IN.SRT"), row.earlier_after);
    EXPECT_EQ(tree_modes(dir_).at("IN.SRT"), row.earlier_mode);
    EXPECT_EQ(read_file("alt.txt"), row.old_input_after);
    if (row.status != 0) {
      EXPECT_EQ(read_file("in.txt"), input_now) << "the input changed";
    }
    EXPECT_EQ(unfinished_outputs(dir_).size(), 0u) << "an unfinished output is left";
    chmod("in.txt", 0644);
  }
}

// The input swapped for another file between the look at it and its open (held there): the file
// opened is not the one looked at, so the run takes neither.
TEST_F(SameUserTest, AnInputSwappedBetweenTheLookAndTheOpenIsRefused) {
  write_file("in.txt", "z\ny\n");
  write_file("anders.txt", "b\na\n");
  // The trace of such a run begins: the current directory held, the input's directory found and
  // held, the input's name, its look, its open.
  const std::string opening = "hold\nresolve\nhold\nresolve\nstatus\nopen\n";
  const ChildRun traced = run_child(KALMUR_FAULT_BINARY, {"trace", "in.txt", "\\n"});
  ASSERT_EQ(traced.errors.substr(0, opening.size()), opening);
  fs::remove("KALMUR.CTL");
  fs::remove("IN.SRT");
  write_file("in.txt", "z\ny\n");
  Child run(KALMUR_FAULT_BINARY, {"pause:6", "in.txt", "\\n"});
  ASSERT_TRUE(run.wait_stopped());
  fs::rename("anders.txt", "in.txt");
  run.resume();
  const ChildRun end = run.finish();
  EXPECT_TRUE(end.end.exited && end.end.exit_status == 2) << end.describe();
  EXPECT_EQ(end.output, NOT_FOUND_OUTPUT);
  EXPECT_EQ(read_file("in.txt"), "b\na\n");
  EXPECT_FALSE(fs::exists("IN.SRT"));
  EXPECT_FALSE(fs::exists("KALMUR.CTL"));

  // A link to a FIFO swapped in: refused, and the FIFO never opened (opening one can block or act
  // on what reads it), as a watch on it tells.
  fs::remove("in.txt");
  write_file("in.txt", "z\ny\n");
  ASSERT_EQ(mkfifo("rohr", 0666), 0);
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, "rohr", IN_OPEN), 0);
  Child linked(KALMUR_FAULT_BINARY, {"pause:6", "in.txt", "\\n"});
  ASSERT_TRUE(linked.wait_stopped());
  fs::remove("in.txt");
  fs::create_symlink("rohr", "in.txt");
  linked.resume();
  const ChildRun refused_link = linked.finish();
  EXPECT_TRUE(refused_link.end.exited && refused_link.end.exit_status == 2)
      << refused_link.describe();
  EXPECT_EQ(refused_link.output, NOT_FOUND_OUTPUT);
  char events[256];
  EXPECT_LT(read(watch, events, sizeof events), 0) << "the FIFO was opened";
  close(watch);
  EXPECT_FALSE(fs::exists("KALMUR.CTL"));
}

// A new mode or a new name of the input in the moment before the run appends its end marker: the
// append moves the size and the times, but not those, so the change is seen and stops the run.
TEST_F(SameUserTest, AChangeRightBeforeTheAppendIsSeen) {
  struct Case {
    const char* name;
    std::function<void()> change;
  };
  const Case cases[] = {
      {"a new mode", [] { chmod("in.txt", 0640); }},
      {"a new name", [] { fs::create_hard_link("in.txt", "zweiter.txt"); }},
  };
  write_file("in.txt", "z\ny");
  const ChildRun counted = run_child(KALMUR_FAULT_BINARY, {"trace", "in.txt", "\\n"});
  const std::vector<std::string> kinds = split_lines(counted.errors);
  const auto append = std::find(kinds.begin(), kinds.end(), "append");
  ASSERT_NE(append, kinds.end()) << "the run appends nothing";
  const auto append_number = static_cast<unsigned long>(append - kinds.begin()) + 1;
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    fs::remove("KALMUR.CTL");
    fs::remove("zweiter.txt");
    write_file("in.txt", "z\ny");
    chmod("in.txt", 0644);
    write_file("IN.SRT", "alt\n");
    Child run(KALMUR_FAULT_BINARY, {"pause:" + std::to_string(append_number), "in.txt", "\\n"});
    ASSERT_TRUE(run.wait_stopped());
    row.change();
    run.resume();
    const ChildRun end = run.finish();
    EXPECT_TRUE(end.end.exited && end.end.exit_status == 2) << end.describe();
    EXPECT_NE(end.output.find(INPUT_CHANGED + "in.txt"), std::string::npos) << end.output;
    EXPECT_EQ(read_file("IN.SRT"), "alt\n");
  }
}

// The input's directory reached through a link that is switched to another directory during the
// run: the output goes where the directory was when the run began, and a write-protected file of
// the same name in the other directory stays.
TEST_F(SameUserTest, ADirectoryLinkSwitchedDuringTheRunCannotRedirectTheOutput) {
  fs::create_directory("eins");
  fs::create_directory("zwei");
  write_file("eins/in.txt", "z\ny\n");
  write_file("zwei/in.txt", "b\na\n");
  write_file("zwei/IN.SRT", "geschuetzt\n");
  chmod("zwei/IN.SRT", 0444);
  fs::create_symlink("eins", "ordner");
  const int lock = open("KALMUR.CTL", O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_EX), 0);
  Child run(KALMUR_BINARY, {"ordner/in.txt", "\\n"});
  ASSERT_TRUE(wait_in_lock(run));
  fs::remove("ordner");
  fs::create_symlink("zwei", "ordner");
  close(lock);
  const ChildRun end = run.finish();
  EXPECT_TRUE(end.end.exited && end.end.exit_status == 0) << end.describe();
  EXPECT_EQ(read_file("eins/IN.SRT"), "y\nz\n");
  EXPECT_EQ(read_file("zwei/IN.SRT"), "geschuetzt\n");
  EXPECT_EQ(read_file("zwei/in.txt"), "b\na\n");
}

// A lock that another program holds on the input keeps only the runs on that input waiting: the
// waiting run lets go of the control file's lock, so that a run on another input in the same
// directory goes through, and it completes once the input is free.
TEST_F(SameUserTest, ALockOnTheInputHoldsUpNoOtherRunInTheDirectory) {
  write_file("gesperrt.txt", "z\ny\n");
  write_file("frei.txt", "b\na\n");
  const int held = open("gesperrt.txt", O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  struct flock whole;
  std::memset(&whole, 0, sizeof whole);
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  ASSERT_EQ(fcntl(held, F_SETLK, &whole), 0);
  Child waiting(KALMUR_BINARY, {"gesperrt.txt", "\\n"});
  ASSERT_TRUE(wait_in_lock(waiting));
  const ChildRun other =
      run_child(KALMUR_BINARY, {"frei.txt", "\\n"}, {}, std::chrono::milliseconds(5000));
  EXPECT_FALSE(other.timed_out) << "the run on the other input waited";
  EXPECT_TRUE(other.end.exited && other.end.exit_status == 0) << other.describe();
  EXPECT_EQ(read_file("FREI.SRT"), "a\nb\n");
  EXPECT_EQ(read_file("GESPERRT.SRT"), "<missing>");
  EXPECT_TRUE(wait_for_errors(waiting, WAITING_FOR_INPUT_LINE)) << printable(waiting.errors());
  close(held);
  const ChildRun end = waiting.finish();
  EXPECT_TRUE(end.end.exited && end.end.exit_status == 0) << end.describe();
  EXPECT_EQ(end.errors, WAITING_FOR_INPUT_LINE);
  EXPECT_EQ(read_file("GESPERRT.SRT"), "y\nz\n");
}

// A wait for the control file's lock that another program holds is said once on standard error,
// within two seconds, and the run completes once the lock is free.
TEST_F(SameUserTest, ALongWaitForALockIsSaid) {
  write_file("in.txt", "z\ny\n");
  const int lock = open("KALMUR.CTL", O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_EX), 0);
  Child run(KALMUR_BINARY, {"in.txt", "\\n"});
  EXPECT_TRUE(wait_for_errors(run, WAITING_FOR_CONTROL_LINE)) << printable(run.errors());
  EXPECT_EQ(read_file("IN.SRT"), "<missing>");
  close(lock);
  const ChildRun end = run.finish();
  EXPECT_TRUE(end.end.exited && end.end.exit_status == 0) << end.describe();
  EXPECT_EQ(end.output, complete_run_output(2, "IN.SRT"));
  EXPECT_EQ(end.errors, WAITING_FOR_CONTROL_LINE);
  EXPECT_EQ(read_file("IN.SRT"), "y\nz\n");
}

// A run that cannot make its output, or runs out of descriptors, says so before it changes
// anything: the input keeps its bytes and KALMUR.CTL its records.
TEST_F(NeighbourTest, ARunThatCannotMakeItsOutputChangesNothing) {
  fs::create_directory("nur_lesen");
  write_file("nur_lesen/in.txt", "z\ny");
  chmod("nur_lesen/in.txt", 0666);
  fs::create_directory("arbeit");
  chmod("arbeit", 0777);
  write_file("arbeit/KALMUR.CTL", std::string(64, 'r'));
  chmod("arbeit/KALMUR.CTL", 0666);
  ASSERT_EQ(chown("arbeit/KALMUR.CTL", NOBODY, NOBODY), 0);
  const Tree before = tree_with_modes(dir_);
  const ChildRun run = run_child(KALMUR_BINARY, {"../nur_lesen/in.txt", "\\n"},
                                 {.cwd = dir_ / "arbeit", .user = NOBODY_USER});
  EXPECT_TRUE(run.end.exited && run.end.exit_status == 2) << run.describe();
  EXPECT_EQ(run.output, BANNER + CANNOT_CREATE_OUTPUT + "../nur_lesen/IN.SRT\n");
  EXPECT_EQ(tree_with_modes(dir_), before);
  // Without a control file, none is made.
  fs::remove("arbeit/KALMUR.CTL");
  const Tree without_control = tree_with_modes(dir_);
  const ChildRun again = run_child(KALMUR_BINARY, {"../nur_lesen/in.txt", "\\n"},
                                   {.cwd = dir_ / "arbeit", .user = NOBODY_USER});
  EXPECT_TRUE(again.end.exited && again.end.exit_status == 2) << again.describe();
  EXPECT_EQ(tree_with_modes(dir_), without_control);

  // Every descriptor limit from none to enough: a complete run, or the lack named and nothing
  // changed.
  write_file("knapp.txt", "z\ny");
  write_file("KNAPP.SRT", "alt\n");
  bool completed = false;
  for (rlim_t limit = 5; limit <= 32; ++limit) {
    SCOPED_TRACE("ulimit -n " + std::to_string(limit));
    fs::remove("KALMUR.CTL");
    write_file("knapp.txt", "z\ny");
    write_file("KNAPP.SRT", "alt\n");
    const ChildRun limited =
        run_child(KALMUR_BINARY, {"knapp.txt", "\\n"}, {.descriptor_limit = limit});
    ASSERT_TRUE(limited.end.exited) << limited.describe();
    // Below some limit the system's loader (or a sanitizer's runtime) cannot start the program:
    // no banner, nothing of the run's own.
    if (limited.output.rfind(BANNER, 0) != 0) continue;
    if (limited.end.exit_status == 0) {
      completed = true;
      EXPECT_EQ(read_file("KNAPP.SRT"), "y\nz\n");
      continue;
    }
    // The leak checker of the sanitizer build needs descriptors of its own at the process's end,
    // and changes the status when it finds none.
    const bool checker_failed = limited.errors.find("LeakSanitizer") != std::string::npos;
    EXPECT_TRUE(limited.end.exit_status == 2 || checker_failed) << limited.describe();
    EXPECT_NE(limited.output.find(TOO_MANY_FILES), std::string::npos) << printable(limited.output);
    EXPECT_EQ(read_file("knapp.txt"), "z\ny");
    EXPECT_EQ(read_file("KNAPP.SRT"), "alt\n");
    EXPECT_FALSE(fs::exists("KALMUR.CTL")) << "a refused run created the control file";
    EXPECT_EQ(unfinished_outputs(dir_).size(), 0u) << "an unfinished output is left";
  }
  EXPECT_TRUE(completed) << "no limit up to 32 lets a run complete";
}

// Standard output or standard error that leads into the input or the control file: refused before
// anything is written to it, the message on the other stream.
TEST_F(SameUserTest, StandardStreamsIntoTheRunsOwnFilesAreRefused) {
  struct Case {
    const char* name;
    std::string file;
    bool standard_output;  // else standard error
    Stream stream;
  };
  const Case cases[] = {
      {"standard output appended to the input", "in.txt", true, Stream::APPEND_TO_FILE},
      {"standard output into KALMUR.CTL", "KALMUR.CTL", true, Stream::TO_FILE},
      {"standard output appended to KALMUR.CTL", "KALMUR.CTL", true, Stream::APPEND_TO_FILE},
      {"standard error appended to the input", "in.txt", false, Stream::APPEND_TO_FILE},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    write_file("in.txt", "z\ny\n");
    write_file("KALMUR.CTL", std::string(64, 'k'));
    write_file("IN.SRT", "alt\n");
    ChildOptions options;
    if (row.standard_output) {
      options.out = row.stream;
      options.stdout_file = dir_ / row.file;
    } else {
      options.err = row.stream;
      options.stderr_file = dir_ / row.file;
    }
    const std::string file_before = row.stream == Stream::TO_FILE ? "" : read_file(row.file);
    const ChildRun run = run_child(KALMUR_BINARY, {"in.txt", "\\n"}, options);
    EXPECT_TRUE(run.end.exited && run.end.exit_status == 2) << run.describe();
    EXPECT_EQ(read_file(row.file), file_before) << "the run wrote into " << row.file;
    EXPECT_EQ(read_file("IN.SRT"), "alt\n");
    if (row.file != "in.txt") {
      EXPECT_EQ(read_file("in.txt"), "z\ny\n");
    }
    if (row.standard_output) {
      EXPECT_EQ(run.errors,
                "kalmur: " + row.file + ": Standardausgabe f\x81hrt in diese Datei des Laufs\n");
    } else {
      EXPECT_EQ(run.output, BANNER + "Standardfehlerausgabe f\x81hrt in eine Datei des Laufs: " +
                                row.file + "\n");
    }
  }
  // Both streams into the run's files: the refusal is told nowhere rather than into them.
  for (const char* error_file : {"in.txt", "KALMUR.CTL"}) {
    SCOPED_TRACE(std::string("standard output appended to the input, standard error to ") +
                 error_file);
    write_file("in.txt", "z\ny\n");
    write_file("KALMUR.CTL", std::string(64, 'k'));
    const ChildRun run = run_child(KALMUR_BINARY, {"in.txt", "\\n"},
                                   {.out = Stream::APPEND_TO_FILE,
                                    .err = Stream::APPEND_TO_FILE,
                                    .stdout_file = dir_ / "in.txt",
                                    .stderr_file = dir_ / error_file});
    EXPECT_TRUE(run.end.exited && run.end.exit_status == 2) << run.describe();
    EXPECT_EQ(read_file("in.txt"), "z\ny\n");
    EXPECT_EQ(read_file("KALMUR.CTL"), std::string(64, 'k'));
  }
}

}  // namespace
}  // namespace kalmur::testing
