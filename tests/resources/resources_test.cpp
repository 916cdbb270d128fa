/*
 * Tests the resource archive that is appended after a program's bytes. Put adds or replaces
 * entries keyed by type plus id or name, and Serialize writes them out. FromBytes and FromFile
 * read an archive back, report where the program part ends, and report whether the archive is
 * present, missing or damaged. Name lookups ignore letter case. The OwnExecutable tests read the
 * archive the build appends to this test program through LoadStr and LoadResource, and show that
 * SetExecutableResourceFile can redirect those calls to another file and back.
 */
#include "Platform/Resources.h"

#include <gtest/gtest.h>

#include "Units/MainWnd/SettingsRecord.h"
#include "Units/Pngpack.h"
#include "support/Recorders.h"
#include "support/TempDir.h"

using Platform::ArchiveState;
using Platform::ResourceArchive;
using Platform::ResourceName;
using Platform::RT_RCDATA;
using Platform::RT_STRING;

namespace {

// This is a fake program prefix of 27 bytes that includes zero bytes. The explicit length keeps
// the bytes after the embedded NUL, so the reader cannot find the end of the program by stopping
// at a NUL.
const std::string Program = std::string(
    "\x7F"
    "ELF fake program bytes\0\1\2",
    27);

// The sample covers id keys and name keys, the same id under two types, a non-ASCII name, binary
// data containing a zero byte, an empty payload and a large id.
ResourceArchive SampleArchive() {
  ResourceArchive archive;
  archive.Put({RT_RCDATA, ResourceName(1), "pack bytes"});
  archive.Put({RT_RCDATA, ResourceName(u"VovivuZezer"), "font bytes"});
  archive.Put({RT_STRING, ResourceName(1), "string one"});
  archive.Put({RT_RCDATA, ResourceName(u"Ärger"), std::string("\0\xFF", 2)});
  archive.Put({RT_RCDATA, ResourceName(64832), ""});
  return archive;
}

TEST(ResourceArchive, ReadsBackWhatWasAppendedToAProgram) {
  testsupport::TempDir dir;
  const std::string file = Program + SampleArchive().Serialize();
  testsupport::WriteFile(dir / "prog", file);

  // The same checks run on the file and on the bytes in memory. Both must report the program
  // length as the point where the archive begins.
  for (int fromFile = 0; fromFile < 2; ++fromFile) {
    SCOPED_TRACE(fromFile ? "FromFile" : "FromBytes");
    size_t programBytes = 0;
    const ResourceArchive archive =
        fromFile ? ResourceArchive::FromFile((dir / "prog").string(), &programBytes)
                 : ResourceArchive::FromBytes(file, &programBytes);
    EXPECT_EQ(archive.State(), ArchiveState::Present);
    EXPECT_EQ(programBytes, Program.size());
    ASSERT_EQ(archive.Entries().size(), 5u);
    // Type and key both select: id 1 exists as RT_RCDATA and as RT_STRING.
    ASSERT_NE(archive.Find(RT_RCDATA, ResourceName(1)), nullptr);
    EXPECT_EQ(*archive.Find(RT_RCDATA, ResourceName(1)), "pack bytes");
    EXPECT_EQ(*archive.Find(RT_STRING, ResourceName(1)), "string one");
    EXPECT_EQ(*archive.Find(RT_RCDATA, ResourceName(u"Ärger")), std::string("\0\xFF", 2));
    ASSERT_NE(archive.Find(RT_RCDATA, ResourceName(64832)), nullptr);
    EXPECT_EQ(*archive.Find(RT_RCDATA, ResourceName(64832)), "");
    EXPECT_EQ(archive.Find(RT_STRING, ResourceName(2)), nullptr);
    // A null ResourceName matches no entry.
    EXPECT_EQ(archive.Find(RT_RCDATA, ResourceName()), nullptr);
  }
}

TEST(ResourceArchive, NamesMatchWithoutRegardToLetterCase) {
  const ResourceArchive archive = SampleArchive();
  for (const char16_t* name : {u"VOVIVUZEZER", u"vovivuzezer", u"VovivuZezer"})
    EXPECT_NE(archive.Find(RT_RCDATA, ResourceName(name)), nullptr);
  EXPECT_NE(archive.Find(RT_RCDATA, ResourceName(u"äRGER")), nullptr);  // beyond ASCII
  EXPECT_EQ(archive.Find(RT_RCDATA, ResourceName(u"VovivuZeze")), nullptr);
  // A name never matches an id, whatever its text.
  EXPECT_EQ(archive.Find(RT_RCDATA, ResourceName(u"1")), nullptr);
}

// A name that differs only in case replaces the existing entry, so the count stays at 5. The
// RT_STRING entry with id 1 is untouched because the type is part of the key.
TEST(ResourceArchive, PutReplacesAnEntryOfTheSameTypeAndKey) {
  ResourceArchive archive = SampleArchive();
  archive.Put({RT_RCDATA, ResourceName(u"VOVIVUZEZER"), "new font"});
  archive.Put({RT_RCDATA, ResourceName(1), "new pack"});
  // Re-reading the serialized archive shows that the replacements survive the round trip.
  const ResourceArchive reread = ResourceArchive::FromBytes(archive.Serialize());
  EXPECT_EQ(reread.Entries().size(), 5u);
  EXPECT_EQ(*reread.Find(RT_RCDATA, ResourceName(u"vovivuzezer")), "new font");
  EXPECT_EQ(*reread.Find(RT_RCDATA, ResourceName(1)), "new pack");
  EXPECT_EQ(*reread.Find(RT_STRING, ResourceName(1)), "string one");
  // Remove returns true when it erased an entry.
  EXPECT_TRUE(archive.Remove(RT_RCDATA, ResourceName(1)));
  EXPECT_EQ(archive.Find(RT_RCDATA, ResourceName(1)), nullptr);
}

// Missing means no archive was found. Damaged means the bytes look like an archive but fail its
// checks. In every case there are no entries and the whole file counts as program bytes.
TEST(ResourceArchive, FilesWithoutAUsableArchiveHaveNoResources) {
  testsupport::TempDir dir;
  const std::string good = Program + SampleArchive().Serialize();
  struct Case {
    const char* Name;
    std::string Bytes;
    ArchiveState State;
  };
  std::string badOffset = good;
  badOffset[Program.size() + 32 + 27] ^= 0x40;  // the size of the first directory record
  const Case cases[] = {
      {"empty file", "", ArchiveState::Missing},
      {"program only", Program, ArchiveState::Missing},
      {"archive cut at its start", good.substr(Program.size() + 5), ArchiveState::Damaged},
      {"footer alone", good.substr(good.size() - 32), ArchiveState::Damaged},
      {"directory record damaged", badOffset, ArchiveState::Damaged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    testsupport::WriteFile(dir / "prog", c.Bytes);
    size_t programBytes = 0;
    const ResourceArchive archive =
        ResourceArchive::FromFile((dir / "prog").string(), &programBytes);
    EXPECT_EQ(archive.State(), c.State);
    EXPECT_TRUE(archive.Entries().empty());
    EXPECT_EQ(archive.Find(RT_RCDATA, ResourceName(1)), nullptr);
    EXPECT_EQ(programBytes, c.Bytes.size());
  }
  // A file that does not exist counts as Missing. The program-length out parameter may be left
  // out.
  EXPECT_EQ(ResourceArchive::FromFile((dir / "absent").string()).State(), ArchiveState::Missing);
}

// This test program embeds Resources/ the way the launcher does.
class OwnExecutable : public ::testing::Test {
 protected:
  // Each test starts out reading this program's own resources, whatever an earlier test pointed
  // them at.
  void SetUp() override { Platform::SetExecutableResourceFile(""); }
};

// Strings 0 to 17 are the English catalogue and 100 to 117 the Portuguese one, so the same message
// has ids 100 apart. Entry 0 of each holds a pair of names rather than a message.
TEST_F(OwnExecutable, CarriesTheStringTableOfBothLanguages) {
  const std::vector<std::u16string> english = testsupport::EnglishMessages();
  const std::vector<std::u16string> portuguese = {
      u"VovivuZezer|Purple Purse",
      u"Verificando arquivos, por favor aguarde...",
      u"Verificando ",
      u"Não foi possível atualizar os arquivos.",
      u"Baixando ",
      u"Extraindo ",
      u"Transferência completa, pode iniciar o jogo.",
      u"Todos os arquivos estão atualizados, pode iniciar o jogo.",
      u"Transferir lista de atualizações.",
      u"Falha na atualização",
      u"Carregando...",
      u"File Progress",
      u"Total Progress",
      u"Choose language:",
      u"Password",
      u"Remember me",
      u"O seu jogo já está em execução ou o arquivo está sendo utilizado por uma aplicação "
      u"diferente. Por favor, feche o jogo primeiro e tente novamente!",
      u"O caminho não aceita maiúsculas e minúsculas. Tente corrigi-lo."};
  ASSERT_EQ(english.size(), 18u);
  for (int i = 0; i < 18; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Platform::LoadStr(i), english[i]);
    EXPECT_EQ(Platform::LoadStr(100 + i), portuguese[i]);
  }
  // The catalogues end where the ids stop; the font entries stop at 200.
  for (int absent : {18, 118, 200, -1}) EXPECT_EQ(Platform::LoadStr(absent), u"") << absent;
}

TEST_F(OwnExecutable, CarriesTheFontThePackAndTheFormPicturesButNoSettings) {
  const auto font = Platform::LoadResource(RT_RCDATA, ResourceName(u"VovivuZezer"));
  ASSERT_TRUE(font);
  EXPECT_EQ(font->substr(0, 4), std::string("\0\1\0\0", 4));  // a TrueType file

  const auto pack = Platform::LoadResource(RT_RCDATA, ResourceName(1));
  ASSERT_TRUE(pack);
  std::string error;
  const auto contents = ReadPack(*pack, &error);
  ASSERT_TRUE(contents) << error;
  // These are the pack ids checked by the skin tests: the background -1, 50 to 55 and 150 to 155.
  // ReadPack is used so that a bad pack fails this test instead of ending the process.
  for (int32_t id : {-1, 50, 51, 52, 53, 54, 55, 150, 151, 152, 153, 154, 155}) {
    const bool found = std::any_of(contents->Entries.begin(), contents->Entries.end(),
                                   [&](const TEntry& e) { return e.Id == id; });
    EXPECT_TRUE(found) << "pack image " << id;
  }
  for (const char16_t* name :
       {u"CloseBtn.UpPict", u"MinBtn.OverPict", u"WebsiteBtn.DownPict", u"AccountBtn.Picture",
        u"file_progress.Background", u"total_progress.Bar", u"file_progress.Peak"})
    EXPECT_TRUE(Platform::LoadResource(RT_RCDATA, ResourceName(name)))
        << Platform::ResourceName(name).Describe();

  // The build embeds no settings record, so reading settings from this program alone would take
  // the missing-resource path shown in the settings tests.
  EXPECT_FALSE(Platform::LoadResource(RT_RCDATA, ResourceName(SettingsResourceId)));

  // The application icon of the desktop entry: a PNG of 256x256 pixels.
  const auto icon = Platform::LoadResource(RT_RCDATA, ResourceName(u"AppIcon"));
  ASSERT_TRUE(icon);
  ASSERT_GE(icon->size(), 24u);
  EXPECT_EQ(icon->substr(0, 16), std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16));
  EXPECT_EQ(icon->substr(16, 8), std::string("\0\0\1\0\0\0\1\0", 8));
}

TEST_F(OwnExecutable, AnotherFileCanStandInForTests) {
  testsupport::TempDir dir;
  ResourceArchive archive;
  archive.Put({RT_STRING, ResourceName(0), "replaced"});
  testsupport::WriteFile(dir / "prog", Program + archive.Serialize());
  Platform::SetExecutableResourceFile((dir / "prog").string());
  EXPECT_EQ(Platform::LoadStr(0), u"replaced");
  EXPECT_EQ(Platform::LoadStr(1), u"");
  Platform::SetExecutableResourceFile("");
  EXPECT_EQ(Platform::LoadStr(1), u"Checking files, please wait...");
}

}  // namespace
