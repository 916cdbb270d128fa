// skinwright: writes the settings and the image pack into a built launcher, shows the settings
// a launcher carries, makes image packs, and (for the build) appends the resource archive of
// Resources/ to a freshly linked program. Needs no compiler and no other program.
//
// Exit status: 0 done, 1 the work failed (a file, a launcher or a pack is unusable), 2 the
// command line is wrong.

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Embed.h"
#include "Platform/Text.h"
#include "ToolFiles.h"
#include "Units/MainWnd/SettingsRecord.h"
#include "Units/Pngpack.h"

namespace {

// Written to stderr after a usage error or when there are no arguments, and to stdout, followed by
// Help, for --help.
constexpr const char* Usage =
    "usage: skinwright show LAUNCHER\n"
    "       skinwright set LAUNCHER [--news-url URL] [--update-url URL] [--shortcut-name NAME]\n"
    "                      [--skip-desktop-icon 0|1] [--second-flag 0|1] [--game-exe PATH]\n"
    "                      [-o OUT]\n"
    "       skinwright make-pack OUT ID=IMAGE.png...\n"
    "       skinwright pack LAUNCHER PACKFILE [-o OUT]\n"
    "       skinwright embed PROGRAM MANIFEST [KEY=FILE...]\n";

constexpr const char* Help =
    "\n"
    "show       prints the six settings fields of LAUNCHER, one per line as \"name: value\".\n"
    "set        writes the settings resource of LAUNCHER, in place or into OUT; fields not\n"
    "           given keep their value (a launcher without settings starts from empty ones).\n"
    "make-pack  writes an image pack of PNG files; the first image lies at position 0.\n"
    "pack       puts the image pack PACKFILE into LAUNCHER, in place or into OUT.\n"
    "embed      build step: appends the resources that MANIFEST lists to PROGRAM.\n";

// The RT_RCDATA id under which pack stores the image pack.
constexpr uint32_t PackResourceId = 1;

// Pack ids the launcher's window asks for: the background and the language pictures.
const std::vector<int32_t> WindowImageIds = {-1,  50,  51,  52,  53,  54, 55,
                                             150, 151, 152, 153, 154, 155};

// Separates command-line mistakes (exit 2) from failed work (exit 1); main must catch it before
// std::exception because it derives from std::runtime_error.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Options of the form "--name VALUE" or "--name=VALUE", and positional arguments.
struct CommandLine {
  // Keeps the command line's order, with any options removed.
  std::vector<std::string> Positional;
  // Keyed by the option name with its dashes, e.g. "--news-url" or "-o".
  std::map<std::string, std::string> Options;
};

// known lists the accepted option names; with an empty set, any option-like argument is a usage
// error.
CommandLine ParseCommandLine(const std::vector<std::string>& args,
                             const std::set<std::string>& known) {
  CommandLine line;
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Only the first "--" ends the options; a later "--" is positional.
    if (!optionsEnded && arg == "--") {
      optionsEnded = true;
      continue;
    }
    // A minus sign before a digit starts a negative number (an image id), not an option.
    if (optionsEnded || arg.size() < 2 || arg[0] != '-' ||
        std::isdigit(static_cast<unsigned char>(arg[1]))) {
      // A lone "-" and an argument like "-5=bg.png" are positional.
      line.Positional.push_back(arg);
      continue;
    }
    std::string name = arg;
    std::optional<std::string> value;
    // The "=" form applies only to "--" options, so "-o=x" is looked up as the name "-o=x" and
    // rejected as unknown.
    if (const size_t eq = arg.find('='); arg.starts_with("--") && eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
    }
    if (!known.contains(name)) throw UsageError("unknown option " + name);
    if (!value) {
      // The next argument is taken as the value even if it looks like an option: "--news-url
      // --game-exe" sets the news URL to "--game-exe".
      if (i + 1 == args.size()) throw UsageError("option " + name + " needs a value");
      value = args[++i];
    }
    // Repeating an option is an error even when both values are the same.
    if (line.Options.contains(name)) throw UsageError("option " + name + " given twice");
    line.Options[name] = *value;
  }
  return line;
}

// Without -o, the launcher itself is the output, so it is rewritten in place.
std::string OutputOf(const CommandLine& line, const std::string& launcher) {
  const auto out = line.Options.find("-o");
  return out == line.Options.end() ? launcher : out->second;
}

void PrintField(const char* name, const std::u16string& value) {
  std::cout << name << ": " << Platform::Utf16ToUtf8(value) << "\n";
}

int Show(const std::vector<std::string>& args) {
  const CommandLine line = ParseCommandLine(args, {});
  if (line.Positional.size() != 1) throw UsageError("show needs exactly one LAUNCHER");
  const std::string& launcher = line.Positional[0];
  const Executable exe = ReadLauncher(launcher);
  // The settings live as an RT_RCDATA entry with id SettingsResourceId.
  const std::string* stored =
      exe.Archive.Find(Platform::RT_RCDATA, Platform::ResourceName(SettingsResourceId));
  if (!stored) throw ToolError(launcher + " carries no settings yet (use skinwright set)");
  // An empty result means the record ended before all six fields were read.
  const auto fields = DecodeSettings(*stored);
  if (!fields) throw ToolError(launcher + " carries a settings record that ends too early");
  PrintField("news-url", fields->NewsUrl);
  PrintField("update-url", fields->UpdateUrl);
  PrintField("shortcut-name", fields->ShortcutName);
  // The flag fields are stored as text and are printed as stored.
  PrintField("skip-desktop-icon", fields->SkipDesktopIcon);
  PrintField("second-flag", fields->SecondFlag);
  PrintField("game-exe", fields->GameExe);
  return 0;
}

// Only exactly "0" or "1" is accepted; "true" or "01" is a usage error.
std::u16string FlagOption(const std::string& name, const std::string& value) {
  if (value != "0" && value != "1") throw UsageError(name + " takes 0 or 1, not \"" + value + "\"");
  return Platform::Utf8ToUtf16(value);
}

int Set(const std::vector<std::string>& args) {
  const CommandLine line =
      ParseCommandLine(args, {"--news-url", "--update-url", "--shortcut-name",
                              "--skip-desktop-icon", "--second-flag", "--game-exe", "-o"});
  if (line.Positional.size() != 1) throw UsageError("set needs exactly one LAUNCHER");
  const std::string& launcher = line.Positional[0];
  Executable exe = ReadLauncher(launcher);

  SettingsFields fields;
  if (const std::string* stored =
          exe.Archive.Find(Platform::RT_RCDATA, Platform::ResourceName(SettingsResourceId))) {
    // Unlike show, a truncated record is only a warning here, and set starts again from empty
    // fields.
    if (auto current = DecodeSettings(*stored))
      fields = std::move(*current);
    else
      std::cerr << "skinwright: warning: the settings record of " << launcher
                << " ends too early; starting from empty fields\n";
  }
  // Only options that were given overwrite a field; "--news-url=" sets that field to empty.
  const auto text = [&](const char* option, std::u16string& field) {
    if (auto it = line.Options.find(option); it != line.Options.end())
      field = Platform::Utf8ToUtf16(it->second);
  };
  text("--news-url", fields.NewsUrl);
  text("--update-url", fields.UpdateUrl);
  text("--shortcut-name", fields.ShortcutName);
  text("--game-exe", fields.GameExe);
  if (auto it = line.Options.find("--skip-desktop-icon"); it != line.Options.end())
    fields.SkipDesktopIcon = FlagOption(it->first, it->second);
  if (auto it = line.Options.find("--second-flag"); it != line.Options.end())
    fields.SecondFlag = FlagOption(it->first, it->second);

  // This is only a warning, and the file is still written; an empty update URL also triggers it.
  if (!fields.UpdateUrl.ends_with(u'/'))
    std::cerr << "skinwright: warning: the update URL \"" << Platform::Utf16ToUtf8(fields.UpdateUrl)
              << "\" does not end with \"/\"; the launcher refuses such an address\n";

  std::string stored;
  // Values longer than 65535 UTF-16 code units make EncodeSettings throw length_error, which is
  // reported as a usage error, so the exit status is 2.
  try {
    stored = EncodeSettings(fields);
  } catch (const std::length_error&) {
    throw UsageError("a settings value is longer than 65535 UTF-16 code units");
  }
  exe.Archive.Put({Platform::RT_RCDATA, Platform::ResourceName(SettingsResourceId), stored});
  // The output is the program bytes followed by the re-serialized archive, and it takes its mode
  // from the input launcher even when -o names another file.
  WriteReplacing(OutputOf(line, launcher), exe.Program + exe.Archive.Serialize(), launcher);
  return 0;
}

int MakePack(const std::vector<std::string>& args) {
  // make-pack takes no options, so "-o" fails as unknown, while negative ids such as "-1=bg.png"
  // stay positional through the digit rule.
  const CommandLine line = ParseCommandLine(args, {});
  if (line.Positional.size() < 2) throw UsageError("make-pack needs OUT and at least one ID=IMAGE");
  std::vector<PackImage> images;
  std::set<int32_t> ids;
  // Positional[0] is OUT, so the images start at index 1.
  for (size_t i = 1; i < line.Positional.size(); ++i) {
    const std::string& arg = line.Positional[i];
    const size_t eq = arg.find('=');
    // "5=" is rejected here; "=a.png" leaves an empty id, which stoll rejects with
    // invalid_argument, caught below.
    if (eq == std::string::npos || eq + 1 == arg.size())
      throw UsageError("expected ID=IMAGE.png, got \"" + arg + "\"");
    PackImage image;
    const std::string idText = arg.substr(0, eq);
    try {
      size_t used = 0;
      // stoll accepts leading blanks and a "+"; the used check rejects "12x", and the range check
      // keeps the value within int32_t.
      const long long id = std::stoll(idText, &used, 10);
      if (used != idText.size() || id < INT32_MIN || id > INT32_MAX) throw std::out_of_range("");
      image.Id = static_cast<int32_t>(id);
    } catch (const std::logic_error&) {
      throw UsageError("bad image id \"" + idText + "\" (a signed 32-bit number)");
    }
    if (!ids.insert(image.Id).second) throw UsageError("image id " + idText + " given twice");
    const std::string path = arg.substr(eq + 1);
    image.Png = ReadWholeFile(path);
    // Only the 8-byte PNG signature is checked, not the rest of the image.
    if (!image.Png.starts_with("\x89PNG\r\n\x1a\n")) throw ToolError(path + " is not a PNG file");
    images.push_back(std::move(image));
  }
  // The images go into the pack in argument order.
  WriteDataFile(line.Positional[0], BuildPack(images));
  return 0;
}

int Pack(const std::vector<std::string>& args) {
  const CommandLine line = ParseCommandLine(args, {"-o"});
  if (line.Positional.size() != 2) throw UsageError("pack needs LAUNCHER and PACKFILE");
  const std::string& launcher = line.Positional[0];
  const std::string& packFile = line.Positional[1];
  Executable exe = ReadLauncher(launcher);
  std::string pack = ReadWholeFile(packFile);
  std::string reason;
  // ReadPack returns an empty result when the pack cannot be used, with the cause written into
  // reason.
  const auto contents = ReadPack(pack, &reason);
  if (!contents) throw ToolError(packFile + " is not a usable image pack: " + reason);
  std::string missing;
  // Missing window ids only cause a warning listing them, e.g. " -1 150"; the pack is still
  // stored.
  for (int32_t id : WindowImageIds) {
    const bool found = std::any_of(contents->Entries.begin(), contents->Entries.end(),
                                   [&](const TEntry& e) { return e.Id == id; });
    if (!found) missing += " " + std::to_string(id);
  }
  if (!missing.empty())
    std::cerr << "skinwright: warning: " << packFile
              << " lacks images the window asks for:" << missing << "\n";
  // The pack's bytes are stored unchanged, as they were read.
  exe.Archive.Put({Platform::RT_RCDATA, Platform::ResourceName(PackResourceId), std::move(pack)});
  WriteReplacing(OutputOf(line, launcher), exe.Program + exe.Archive.Serialize(), launcher);
  return 0;
}

int Embed(const std::vector<std::string>& args) {
  // embed skips ParseCommandLine, so every argument is positional, even those starting with "-".
  if (args.size() < 2) throw UsageError("embed needs PROGRAM and MANIFEST");
  const std::string& program = args[0];
  const std::vector<std::string> extras(args.begin() + 2, args.end());
  // ReadProgram drops any archive already appended, so a rebuild replaces it instead of merging
  // with it.
  Executable exe = ReadProgram(program);
  exe.Archive = BuildArchiveFromManifest(args[1], extras);
  // The program is rewritten in place and keeps its own mode.
  WriteReplacing(program, exe.Program + exe.Archive.Serialize(), program);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> all(argv + 1, argv + argc);
  // No command at all is a usage error: the usage goes to stderr and the exit status is 2.
  if (all.empty()) {
    std::cerr << Usage;
    return 2;
  }
  // Help is recognised only as the first argument; after a command, "--help" is parsed as an
  // unknown option.
  if (all[0] == "-h" || all[0] == "--help") {
    std::cout << Usage << Help;
    return 0;
  }
  const std::string& command = all[0];
  const std::vector<std::string> args(all.begin() + 1, all.end());
  try {
    if (command == "show") return Show(args);
    if (command == "set") return Set(args);
    if (command == "make-pack") return MakePack(args);
    if (command == "pack") return Pack(args);
    if (command == "embed") return Embed(args);
    // An unknown command is a usage error, with exit status 2.
    throw UsageError("unknown command \"" + command + "\"");
  } catch (const UsageError& error) {
    std::cerr << "skinwright: " << error.what() << "\n"
              << Usage << "(skinwright --help explains the commands)\n";
    return 2;
  } catch (const std::exception& error) {
    std::cerr << "skinwright: " << error.what() << "\n";
    return 1;
  }
}
