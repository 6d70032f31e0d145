/*
 * Checks the shared-section protocol. It covers the fixed sizes and offsets, how section names are
 * built from the user id, an optional suffix and an optional runtime folder, the exact text
 * DescribeRefusal gives for each start-up refusal, and ParamSection reads and writes. The layout,
 * name and message tests need no section. The fixture tests create a real shared-memory section in
 * SetUp and remove it in TearDown.
 */
#include "engine/SharedSections.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "support/SectionObjects.h"
#include "support/TempDir.h"

namespace {

using namespace Quorvel::Engine;
using Quorvel::Platform::SharedMemory;

// Reads through memcpy because offsets into the section need not be aligned for the type being
// read.
double ReadDouble(const uint8_t* at) {
  double v;
  std::memcpy(&v, at, sizeof v);
  return v;
}
int32_t ReadInt(const uint8_t* at) {
  int32_t v;
  std::memcpy(&v, at, sizeof v);
  return v;
}

// FrameBusSize is a 12-byte header plus 1920x1080x3 = 6220800 pixel bytes. The parameter block
// follows it, with sliders 88 bytes in. From OriginalFrameOffset to ParamSectionSize there are
// 6220808 bytes: an 8-byte size header plus one full frame.
TEST(SharedSectionLayout, SizesAndOffsetsMatchTheProtocol) {
  EXPECT_EQ(Layout::FrameBusSize, 6220812u);
  EXPECT_EQ(Layout::ParamBlockOffset, 6220812u);
  EXPECT_EQ(Layout::OriginalFrameOffset, 6221324u);
  EXPECT_EQ(Layout::ParamSectionSize, 12442132u);
  EXPECT_EQ(Layout::ParamBlockOffset + Layout::BlockSliders, 6220900u);
  // The 8-byte slider slots run exactly to the end of the block.
  EXPECT_EQ(Layout::BlockSliders + 8 * Layout::SliderCount, Layout::ParamBlockSize);
}

// A suffix such as "t-1_x" is added after a dot. An empty suffix, one holding a slash, dot or
// space, or one of 65 characters is dropped, and the unsuffixed name is used instead.
TEST(SharedSectionNames, SuffixIsAppendedOnlyWhenItIsPlain) {
  // The parameter section is the user's own: its name carries the user id; the frame bus is machine-wide.
  const std::string local = "/Local." + std::to_string(::geteuid()) + ".QuorvelVCam";
  EXPECT_EQ(SectionNames::Default().paramSection, local);
  EXPECT_EQ(SectionNames::Default().frameBus, "/Global.QuorvelVCam");
  EXPECT_EQ(SectionNames::WithSuffix("t-1_x").paramSection, local + ".t-1_x");
  EXPECT_EQ(SectionNames::WithSuffix("t-1_x").frameBus, "/Global.QuorvelVCam.t-1_x");
  for (const char* bad : {"", "a/b", "../x", "a.b", "a b"})
    EXPECT_EQ(SectionNames::WithSuffix(bad).paramSection, local) << bad;
  EXPECT_EQ(SectionNames::WithSuffix(std::string(65, 'a')).frameBus, "/Global.QuorvelVCam");

  // With a private runtime folder the parameter section is a file there; the frame bus stays where the
  // virtual camera makes it.
  QuorvelTest::TempDir runtime;
  // Only the parameter section moves into the runtime folder, as QuorvelVCam plus the suffix. A
  // relative folder is ignored and the shared-memory name is kept.
  const SectionNames inFolder = SectionNames::WithSuffix("t-1_x", runtime.Path().string());
  EXPECT_EQ(inFolder.paramSection, runtime.Path().string() + "/QuorvelVCam.t-1_x");
  EXPECT_EQ(inFolder.frameBus, "/Global.QuorvelVCam.t-1_x");
  EXPECT_EQ(SectionNames::Default(runtime.Path().string()).paramSection,
            runtime.Path().string() + "/QuorvelVCam");
  EXPECT_EQ(SectionNames::Default("relative/folder").paramSection, local);
}

// The line that tells a user why start-up refused the parameter section: where, why, and what they can do
// (only what they may remove is theirs to remove, by the command that works for what was found).
TEST(SharedSectionNames, RefusalsSayWhereWhyAndWhatToDo) {
  using Reason = SharedMemory::Reason;
  using Removal = SharedMemory::Removal;
  // One path lies in /dev/shm and one in a runtime folder, because several reasons are worded
  // differently depending on where the section lives.
  const std::string shm = "/dev/shm/Local.41001.QuorvelVCam", file = "/run/user/41001/QuorvelVCam";
  const std::string me = std::to_string(::geteuid());
  const std::string head = "engine: the parameter section ";
  const std::string again = ") and start the engine again";
  // This advice ends the Cannot refusals in /dev/shm and the Changing refusal there. The next one
  // ends the OtherUser Cannot refusal in the runtime folder, where Changing gets no folder advice.
  const std::string privateFolder =
      "start the engine with XDG_RUNTIME_DIR set to a folder of your own closed to group and others (mode "
      "0700), where it keeps the section instead, and start the user-interface program with the same "
      "XDG_RUNTIME_DIR, or the two will not find each other";
  const std::string anotherPrivateFolder =
      "start the engine with XDG_RUNTIME_DIR set to another folder of your own closed to group and others "
      "(mode 0700), where it keeps the section instead, and start the user-interface program with the same "
      "XDG_RUNTIME_DIR, or the two will not find each other";
  // Each row sets the refusal fields the message may use. The type bit picks wording such as "is a
  // folder" over "is not a plain file", and owner stays empty for reasons that name no owner.
  const struct {
    Reason reason;
    std::string path;
    std::optional<uid_t> owner;
    mode_t type;
    Removal removal;
    int error;
    std::string expected;
  } cases[] = {
      {Reason::OtherUser, shm, 41002, S_IFREG, Removal::Cannot, 0,
       head + shm + " belongs to user 41002, not to you (user " + me +
           "); you cannot remove it: ask user 41002 or root to remove it, or " + privateFolder},
      {Reason::OtherUser, file, 41002, S_IFREG, Removal::File, 0,
       head + file + " belongs to user 41002, not to you (user " + me + "); remove it (rm '" + file + "'" +
           again},
      {Reason::Link, shm, 41001, S_IFLNK, Removal::File, 0,
       head + shm + " is a symbolic link; remove it (rm '" + shm + "'" + again},
      {Reason::NotPlainFile, shm, 41001, S_IFIFO, Removal::File, 0,
       head + shm + " is not a plain file; remove it (rm '" + shm + "'" + again},
      {Reason::NotPlainFile, shm, 41001, S_IFDIR, Removal::EmptyFolder, 0,
       head + shm + " is a folder, not a plain file; remove it (rmdir '" + shm + "'" + again},
      {Reason::NotPlainFile, file, 41001, S_IFDIR, Removal::FolderTree, 0,
       head + file + " is a folder, not a plain file; remove it (rm -r '" + file + "'" + again},
      {Reason::NotPlainFile, shm, 41002, S_IFDIR, Removal::Cannot, 0,
       head + shm +
           " is a folder, not a plain file; you cannot remove it: ask user 41002 or root to remove it, or " +
           privateFolder},
      {Reason::NotPlainFile, file, 41002, S_IFDIR, Removal::MoveAside, 0,
       head + file +
           " is a folder, not a plain file; you cannot remove it, a folder of user 41002 that may hold files "
           "of "
           "theirs, but you can move it aside (mv -T '" +
           file + "' '" + file +
           ".moved') and start the engine again, or ask user 41002 or root to remove it"},
      {Reason::OtherUser, file, 41002, S_IFREG, Removal::Cannot, 0,
       head + file + " belongs to user 41002, not to you (user " + me +
           "); you cannot remove it: ask user 41002 or root to remove it, or " + anotherPrivateFolder},
      // Whoever opened it before its mode changes keeps reading it: only removing it shuts them out.
      {Reason::OpenToOthers, shm, 41001, S_IFREG, Removal::File, 0,
       head + shm +
           " is open to group or others, so another program may hold it open already; changing its mode is "
           "not enough; remove it (rm '" +
           shm + "'" + again},
      {Reason::ExtraNames, file, 41001, S_IFREG, Removal::File, 0,
       head + file + " has other names (hard links); remove it (rm '" + file + "'" + again},
      {Reason::SmallerInUse, shm, 41001, S_IFREG, Removal::File, 0,
       head + shm +
           " is smaller than 12442132 bytes and another running program "
           "maps it; end that program (an older user-interface program or engine) and start the engine "
           "again"},
      {Reason::Changing, shm, std::nullopt, 0, Removal::Cannot, 0,
       head + shm +
           " kept appearing and vanishing while the engine looked at it (another program is making and "
           "removing "
           "it); start the engine again; should this happen again, " +
           privateFolder},
      {Reason::Changing, file, std::nullopt, 0, Removal::Cannot, 0,
       head + file +
           " kept appearing and vanishing while the engine looked at it (another program is making and "
           "removing "
           "it); start the engine again"},
      {Reason::FolderNotPrivate, file, std::nullopt, 0, Removal::Cannot, 0,
       "engine: the folder of the parameter section " + file +
           " changed while the engine started and is no longer a folder of yours closed to group and others; "
           "start the engine again"},
      {Reason::NoRoom, shm, std::nullopt, 0, Removal::Cannot, ENOSPC,
       "engine: there is not enough room for the parameter section " + shm +
           " in /dev/shm: it needs 12442132 bytes (about 12 MiB) and the folder has too little room left for "
           "it; free room there (df -h "
           "'/dev/shm' shows the bytes left, df -i the files) and start the engine again"},
      {Reason::NoRoom, file, std::nullopt, 0, Removal::Cannot, EDQUOT,
       "engine: there is not enough room for the parameter section " + file +
           " in /run/user/41001: it needs 12442132 bytes (about 12 MiB) and your disk quota there has too "
           "little room left for it; free room there (df -h '/run/user/41001' shows the bytes left, df -i "
           "the files) and start the "
           "engine "
           "again"},
      {Reason::SystemError, file, std::nullopt, 0, Removal::Cannot, EMFILE,
       head + file + " cannot be made or opened: Too many open files"},
      {Reason::SystemError, file, 41001, S_IFREG, Removal::File, EACCES,
       head + file + " cannot be made or opened: Permission denied; remove it (rm '" + file + "'" + again},
      // Removing it would not help with a lack of descriptors.
      {Reason::SystemError, file, 41001, S_IFREG, Removal::File, EMFILE,
       head + file + " cannot be made or opened: Too many open files"},
  };
  // Removal picks the command: File gives rm, EmptyFolder rmdir, FolderTree rm -r, MoveAside mv -T
  // to a ".moved" name, and Cannot asks the owner or root. SystemError adds the rm advice for
  // EACCES but not for EMFILE. NoRoom speaks of folder room for ENOSPC and of the disk quota for
  // EDQUOT.
  for (const auto& c : cases) {
    SharedMemory::Refusal refusal;
    refusal.reason = c.reason;
    refusal.path = c.path;
    // The folder is derived from the path, so NoRoom names the right folder in its text and in its
    // df commands.
    refusal.folder = c.path == shm ? "/dev/shm" : "/run/user/41001";
    refusal.owner = c.owner;
    refusal.type = c.type;
    refusal.removal = c.removal;
    // SmallerInUse and NoRoom print this size: 12442132 bytes, about 11.9 MiB, shown as "about 12
    // MiB".
    refusal.size = Layout::ParamSectionSize;
    refusal.error = c.error;
    EXPECT_EQ(DescribeRefusal(refusal), c.expected);
  }
}

// A runtime folder that was set but not used is explained with a refusal in shared memory; the path in a
// command is one shell word whatever it holds.
TEST(SharedSectionNames, RefusalsInSharedMemorySayWhyTheRuntimeFolderWasNotUsed) {
  using Verdict = SharedMemory::FolderVerdict;
  SharedMemory::Refusal refusal;
  refusal.reason = SharedMemory::Reason::OpenToOthers;
  refusal.path = "/dev/shm/Local.41001.QuorvelVCam";
  refusal.folder = "/dev/shm";
  refusal.owner = 41001;
  refusal.type = S_IFREG;
  refusal.removal = SharedMemory::Removal::File;
  // base is the OpenToOthers message with no folder check. Each case below must equal it or extend
  // it with the folder explanation.
  const std::string base = DescribeRefusal(refusal);
  const struct {
    Verdict verdict;
    std::string given;
    std::string because;  // empty: nothing is added
  } cases[] = {
      {Verdict::Unset, "", ""},
      {Verdict::Private, "/run/user/41001", ""},
      {Verdict::Relative, "run/user", "is not an absolute path"},
      {Verdict::RootFolder, "/..", "is the root folder"},
      {Verdict::Missing, "/run/user/9", "does not exist"},
      {Verdict::Link, "/home/u/runlink/.", "is a symbolic link"},
      {Verdict::NotFolder, "/etc/passwd", "is not a folder"},
      {Verdict::OtherUser, "/run/user/0", "belongs to user 0, not to you"},
      {Verdict::OpenToOthers, "/tmp", "is open to group or others (mode 1777, where 0700 is needed)"},
      {Verdict::SystemError, "/x", "cannot be looked at: Permission denied"},
  };
  for (const auto& c : cases) {
    SharedMemory::FolderCheck check;
    check.verdict = c.verdict;
    check.given = c.given;
    // owner 0, mode 01777 and EACCES are the same in every case. Only the verdict decides whether
    // "user 0", the mode as 1777, or the error text appears.
    check.owner = 0;
    check.mode = 01777;
    check.error = EACCES;
    // Unset and Private append nothing. Every other verdict appends the given value and its
    // reason.
    const std::string expected =
        c.because.empty() ? base : base + "; XDG_RUNTIME_DIR (" + c.given + ") was not used: it " + c.because;
    EXPECT_EQ(DescribeRefusal(refusal, check), expected) << c.given;
  }
  // A section in the runtime folder: the folder was used, nothing to explain.
  refusal.path = "/run/user/41001/QuorvelVCam";
  refusal.folder = "/run/user/41001";
  SharedMemory::FolderCheck link;
  link.verdict = Verdict::Link;
  link.given = "/x";
  // Even a Link verdict adds nothing once the section path lies in the runtime folder.
  EXPECT_EQ(DescribeRefusal(refusal, link).find("XDG_RUNTIME_DIR (/x)"), std::string::npos);

  refusal.path = "/run/user/41001/it's";
  // Each single quote in the path becomes '\'', which closes the quote, adds an escaped quote and
  // reopens it, so the path stays one shell word.
  EXPECT_NE(DescribeRefusal(refusal).find("(rm '/run/user/41001/it'\\''s')"), std::string::npos);
}

class ParamSectionTest : public ::testing::Test {
 protected:
  // The process id plus the test name gives each test its own section, so concurrent runs and
  // consecutive tests never share one.
  std::string name = "/QuorvelSectionTest." + std::to_string(::getpid()) + "." +
                     ::testing::UnitTest::GetInstance()->current_test_info()->name();
  void SetUp() override {
    auto opened = ParamSection::CreateOrOpen(name);
    ASSERT_TRUE(opened.section);
    // A section left over from an earlier run would make created false and fail here rather than
    // be reused.
    ASSERT_TRUE(opened.created);
    // Held in an optional because the section only exists once SetUp has made it and moved it in.
    section.emplace(std::move(*opened.section));
  }
  // Removal is by name, so it runs even after a test has failed part-way.
  void TearDown() override { SharedMemory::Remove(name); }
  uint8_t* Block() { return section->Data() + Layout::ParamBlockOffset; }
  std::optional<ParamSection> section;
};

TEST_F(ParamSectionTest, DefaultsTouchOnlyTheirFields) {
  // Filling the block with 0xAB first shows which bytes WriteDefaults leaves alone.
  std::memset(Block(), 0xAB, Layout::ParamBlockSize);
  ASSERT_TRUE(section->WriteDefaults());
  const ParamBlock block = section->ReadBlock().value();
  EXPECT_EQ(block.enabled, 1);
  EXPECT_EQ(block.younger, 1.0);
  for (size_t k = 0; k <= 30; ++k) EXPECT_EQ(block.sliders[k], (k == 29 || k == 30) ? 0.5 : 0.0) << k;
  // Slots 31 and on, the version and the unused block bytes keep what was there.
  for (size_t k = 31; k < Layout::SliderCount; ++k)
    EXPECT_EQ(std::memcmp(Block() + Layout::BlockSliders + 8 * k, "\xAB\xAB\xAB\xAB\xAB\xAB\xAB\xAB", 8), 0)
        << k;
  // Bytes 4 to 7 lie between the 4-byte enabled field and younger at offset 8. The rest are
  // sampled further on in the block.
  for (size_t i : {4u, 7u, 16u, 79u, 80u, 87u}) EXPECT_EQ(Block()[i], 0xAB) << i;
}

// The block starts at 6220812, which is 4 past a multiple of 8. younger at block+8 and each slider
// at block+88+8k therefore sit 4 bytes off 8-byte alignment from the section start. They are
// written by memcpy and must read back unchanged.
TEST_F(ParamSectionTest, BlockIsReadFromItsUnalignedOffsets) {
  const int32_t enabled = 7;
  const double younger = 0.25, slot37 = 0.51, slot52 = -3.5;
  std::memcpy(Block() + 0, &enabled, 4);
  std::memcpy(Block() + 8, &younger, 8);
  std::memcpy(Block() + 88 + 8 * 37, &slot37, 8);
  std::memcpy(Block() + 88 + 8 * 52, &slot52, 8);
  const ParamBlock block = section->ReadBlock().value();
  EXPECT_EQ(block.enabled, 7);
  EXPECT_EQ(block.younger, 0.25);
  EXPECT_EQ(block.sliders[37], 0.51);
  EXPECT_EQ(block.sliders[52], -3.5);
}

TEST_F(ParamSectionTest, VersionIsCutTo63BytesAndZeroFilled) {
  uint8_t* field = Block() + Layout::BlockVersion;
  // Filling the field with 'x' first exposes any byte after the text that is not zeroed.
  std::memset(field, 'x', Layout::VersionSize);
  ASSERT_TRUE(section->WriteVersion("v0.5.8"));
  EXPECT_STREQ(reinterpret_cast<char*>(field), "v0.5.8");
  for (size_t i = 6; i < 64; ++i) EXPECT_EQ(field[i], 0) << i;

  const std::string longText(70, 'q');
  // 70 characters keep only the first 63, with a zero in byte 63, so the 64-byte field still ends
  // with a terminator.
  ASSERT_TRUE(section->WriteVersion(longText.c_str()));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(field)), std::string(63, 'q'));
  EXPECT_EQ(field[63], 0);

  EXPECT_TRUE(section->WriteVersion(nullptr));  // no text: the field stays as it is
  EXPECT_EQ(field[0], 'q');
}

TEST_F(ParamSectionTest, PublishWritesFrameThenCountsAndResetStartsAgain) {
  // Publish writes width at 4, height at 8 and pixels from 12, and each accepted call raises
  // Sequence by one. The second call's 1x2 size replaces the first call's 2x1.
  FrameBusView preview = section->Preview();
  const std::vector<uint8_t> pixels{1, 2, 3, 4, 5, 6};
  ASSERT_TRUE(preview.Publish(pixels, 2, 1));
  ASSERT_TRUE(preview.Publish(pixels, 1, 2));
  const uint8_t* base = section->Data();
  EXPECT_EQ(preview.Sequence(), 2);
  EXPECT_EQ(ReadInt(base + 4), 1);
  EXPECT_EQ(ReadInt(base + 8), 2);
  EXPECT_EQ(std::memcmp(base + 12, pixels.data(), pixels.size()), 0);
  ASSERT_TRUE(preview.ResetSequence());
  EXPECT_EQ(preview.Sequence(), 0);

  // 3x1 needs 9 bytes but only 6 are given. The next buffer matches its stated 1920*1080+1 pixels
  // but exceeds the frame capacity by one pixel. Both throw, and Sequence staying 0 shows that
  // refused publishes are not counted.
  EXPECT_THROW((void)preview.Publish(pixels, 3, 1), std::length_error);
  const std::vector<uint8_t> tooBig(Layout::MaxPixelBytes + 3);
  EXPECT_THROW((void)preview.Publish(tooBig, 1920 * 1080 + 1, 1), std::length_error);
  EXPECT_EQ(preview.Sequence(), 0);
}

TEST_F(ParamSectionTest, OriginalFrameHasSizeAndPixelsButNoCounter) {
  const std::vector<uint8_t> pixels{9, 8, 7, 6, 5, 4};
  // The original frame holds only width, height and pixels. Writing it leaves the preview Sequence
  // at 0.
  ASSERT_TRUE(section->WriteOriginalFrame(pixels, 2, 1));
  const uint8_t* frame = section->Data() + Layout::OriginalFrameOffset;
  EXPECT_EQ(ReadInt(frame), 2);
  EXPECT_EQ(ReadInt(frame + 4), 1);
  EXPECT_EQ(std::memcmp(frame + 8, pixels.data(), pixels.size()), 0);
  EXPECT_EQ(section->Preview().Sequence(), 0);
  (void)ReadDouble;
}

}  // namespace
