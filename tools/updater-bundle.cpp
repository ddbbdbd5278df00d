// SPDX-License-Identifier: MIT
// updater-bundle: makes and checks the Updater.xml + Updater.bin pair of an
// Updater bundle with the same code the updater runs.
#include "BundleSample.h"

#include "config/UpdaterConfig.h"
#include "image/BinImage.h"
#include "pair/Bundle.h"
#include "pair/Pair.h"
#include "pair/TrustedKeys.h"
#include "pair/Version.h"
#include "protocol/Frames.h"
#include "text/Escape.h"
#include "text/StrFmt.h"
#include "text/Usage.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <grp.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

const char kDescription[] =
    "Makes and checks the Updater.xml + Updater.bin pair of an Updater bundle with the same\n"
    "code the updater runs.\n"
    "\n"
    "Commands:\n"
    "  check DIR             load DIR's Updater.xml and Updater.bin as the updater does, print\n"
    "                        every problem, each file's signature (Updater.xml.minisig,\n"
    "                        Updater.bin.minisig) and what would be sent; exit 0 only if\n"
    "                        accepted.\n"
    "                        DIR is a bundle (Updater.app) or the folder that holds the pair.\n"
    "  stamp XML RAW OUT     write RAW to OUT with the vendor id, product id and checksum of\n"
    "                        every section of XML put in at their configured offsets\n"
    "  udev-rule XML|DIR     print a udev rule that lets the logged-in user open the device\n"
    "                        (and, with --group, a service that runs in that group)\n"
    "  sample DIR [SIZE...]  write a valid sample pair into DIR (made if missing), one section\n"
    "                        per SIZE in bytes (default: 49152 16384); fails, replacing\n"
    "                        nothing, if DIR holds an Updater.xml or Updater.bin\n"
    "\n"
    "A command's product (check's report, the rule) goes to standard output, its other\n"
    "messages to standard error.\n"
    "\n"
    "Exit status: 0 on success (check: the pair is accepted), 1 when the command fails\n"
    "(check: the pair is refused), 2 for a usage error.";

std::string ConfigPathOf(const std::string &path) {
    return BundlePathProblem(path).empty() ? BundleResources(path) + "/Updater.xml" : path;
}

// A configuration alone (stamp, udev-rule); the loader's lines go to stderr,
// away from the command's product.
bool LoadConfig(const std::string &path, UpdaterConfig &config) {
    const std::string problem = ReadProblem(path);
    if (!problem.empty()) {
        fprintf(stderr, "%s\n", problem.c_str());
        return false;
    }
    const bool ok =
        LoadUpdaterConfig(path, config, [](const char *line) { fprintf(stderr, "%s\n", line); });
    if (!ok)
        fprintf(stderr, "%s: not a configuration the updater accepts\n", path.c_str());
    return ok;
}

int Usage(const QString &problem) {
    const QString program =
        ProgramName(QCoreApplication::arguments().value(0), QStringLiteral("updater-bundle"));
    fputs(qPrintable(UsageError(program, problem)), stderr);
    return 2;
}

// A refused pair: why, every file whose signature is wrong, and the verdict.
void PrintRefusal(const UpdatePair &pair, const PairRefusal &refusal) {
    for (const std::string &line : refusal.details)
        printf("%s\n", line.c_str());
    // The refusal names the first file refused; a signer wants every one.
    if (kTrustedKeyCount > 0)
        for (const auto &[file, signature] :
             {std::pair(std::string("/Updater.xml"), pair.configSignature),
              std::pair(std::string("/Updater.bin"), pair.imageSignature)}) {
            const std::string path = pair.resources + file;
            const std::string line = SignatureLines(path, signature).front();
            const bool wrong = signature.status != FileSignature::Status::Trusted &&
                               signature.status != FileSignature::Status::Unchecked;
            if (wrong && ReadProblem(path).empty() &&
                std::find(refusal.details.begin(), refusal.details.end(), line) ==
                    refusal.details.end())
                printf("%s\n", line.c_str());
        }
    printf("refused: %s\n", refusal.message.English().c_str());
}

// One line per section, as the download sends it; the data blocks of all.
long long PrintSections(const UpdaterConfig &config, const CBinBuffer &image) {
    long long blocks = 0;
    int index = 1;
    // The device's start reply carries every section's version bytes in turn.
    int room = frames::kFrameSize - frames::kVersionAt;
    for (const BinSection &s : config.m_vecSections) {
        const long long n = s.size > 0 ? (static_cast<long long>(s.size) + 15) / 16 : 0;
        blocks += n;
        const int shown = std::min(std::max(s.verLen, 0), room);
        room -= shown;
        std::string version;
        for (int i = 0; i < shown; ++i) {
            const long long at = static_cast<long long>(s.verAddr) + i;
            unsigned char byte = 0;
            const bool inImage = at <= INT_MAX && image.Read(static_cast<int>(at), &byte, 1);
            version += (i ? " " : "") + (inImage ? StrFmt::Format("%02X", byte) : "--");
        }
        std::string count = StrFmt::Format("%d", s.verLen);
        if (shown < s.verLen)
            count += StrFmt::Format(", %d shown: a reply carries %d", shown,
                                    frames::kFrameSize - frames::kVersionAt);
        printf("section %d: image 0x%x, %d bytes -> device 0x%08x, %lld blocks; "
               "version bytes (%s): %s\n",
               index++, static_cast<unsigned>(s.binStartAddr), s.size,
               static_cast<unsigned>(s.mcuStartAddr), n, count.c_str(), version.c_str());
    }
    return blocks;
}

// An accepted pair: the loader's lines, both signatures and what would be sent.
void PrintAccepted(const UpdatePair &pair) {
    for (const std::string &line : pair.lines)
        printf("%s\n", line.c_str());
    // Reported whether or not this build needs them.
    for (const std::string &line :
         SignatureLines(pair.resources + "/Updater.xml", pair.configSignature))
        printf("%s\n", line.c_str());
    for (const std::string &line :
         SignatureLines(pair.resources + "/Updater.bin", pair.imageSignature))
        printf("%s\n", line.c_str());
    const UpdaterConfig &config = pair.config;
    const CBinBuffer &image = pair.image;

    printf("device: %s, vid 0x%04x, pid 0x%04x; window title \"%s Updater V%s\"\n",
           config.m_strDeviceName.c_str(), config.m_iVid, config.m_iPid,
           config.m_strDeviceName.c_str(), config.m_strVersion.c_str());
    printf("protocol: time-out %d ms, %d attempts per command\n", config.m_iTimeout,
           config.m_iRetryCount);
    printf("image: %d bytes\n", image.m_iBufferSize);
    const long long blocks = PrintSections(config, image);
    const version::ImageVersion installs = version::OfImage(image, config.m_vecSections);
    printf("installs: %s\n", installs.known
                                 ? version::Label(installs).c_str()
                                 : "unknown (a section's version bytes lie outside the image)");
    printf("download: %lld data blocks, %lld exchanges with erase, version query and end\n", blocks,
           blocks + 3);
    printf("accepted\n");
}

int Check(const std::string &dir) {
    const std::string problem = BundlePathProblem(dir);
    if (!problem.empty())
        return Usage(QFile::decodeName(dir.c_str()) + ": " + QString::fromStdString(problem) +
                     ": check takes a bundle (Updater.app) or the folder that holds Updater.xml "
                     "and Updater.bin");
    UpdatePair pair;
    PairRefusal refusal;
    if (!LoadPair(BundleResources(dir), pair, refusal)) {
        PrintRefusal(pair, refusal);
        return 1;
    }
    PrintAccepted(pair);
    return 0;
}

int Stamp(const std::string &xml, const std::string &raw, const std::string &out, bool verbose) {
    UpdaterConfig config;
    if (!LoadConfig(xml, config))
        return 1;
    const std::string problem = ReadProblem(raw); // before a FIFO could block the read
    CBinBuffer image;
    if (!problem.empty() || !image.Load(raw)) {
        fprintf(stderr, "%s\n", problem.empty() ? (raw + ": empty").c_str() : problem.c_str());
        return 1;
    }
    if (image.m_iBufferSize != config.m_iBinSize) {
        fprintf(stderr, "%s: %d bytes, the configuration asks for %d\n", raw.c_str(),
                image.m_iBufferSize, config.m_iBinSize);
        return 1;
    }
    const LogFn toStderr = [](const char *line) { fprintf(stderr, "%s\n", line); };
    if (!StampImage(config, image) || !VerifyBinSections(config, image, toStderr)) {
        fprintf(stderr, "%s: a section's fields lie outside the image\n", xml.c_str());
        return 1;
    }
    errno = 0;
    if (!image.Save(out)) {
        fprintf(stderr, "%s: cannot be written: %s\n", out.c_str(), strerror(errno));
        return 1;
    }
    bundle::Wrote(verbose, out, image.m_iBufferSize);
    return 0;
}

// What each command takes, for a usage error that says so.
const std::pair<const char *, const char *> kCommands[] = {
    {"check", "check DIR"},
    {"stamp", "stamp XML RAW OUT"},
    {"udev-rule", "udev-rule [--group GROUP] [--installed-as FILE] XML|DIR"},
    {"sample", "sample DIR [SIZE...]"},
};

// GROUP="..." in the rule: the name ends at a quote (a backslash escapes
// one), $ and % start substitutions, and udev takes digits for a gid.
const char kGroupForm[] = "a letter or _, then at most 31 letters, digits, ., _ or -";
bool IsGroupName(const QString &name) {
    static const QRegularExpression valid(
        QRegularExpression::anchoredPattern("[A-Za-z_][A-Za-z0-9._-]{0,31}"));
    return valid.match(name).hasMatch();
}

// The rule's first line names the file in a comment, which a newline would
// end and a rule after it would follow; udev reads only *.rules files, and
// none with a line over 16 KiB.
const char kRulePathForm[] =
    "an absolute path ending in .rules, under 4096 characters: letters, digits, ., _, +, - "
    "and /";
bool IsRulePath(const QString &path) {
    static const QRegularExpression valid(
        QRegularExpression::anchoredPattern("/[A-Za-z0-9._+/-]*\\.rules"));
    return path.size() < 4096 && valid.match(path).hasMatch();
}

// installedAs names the file in the rule's header; empty for the file in
// /etc/udev/rules.d that an administrator would copy it to. A group is
// granted the node besides the seat: a service's user never gets uaccess.
int UdevRule(const std::string &path, const std::string &installedAs, const std::string &group) {
    UpdaterConfig config;
    if (!LoadConfig(ConfigPathOf(path), config))
        return 1;
    if (config.m_iVid < 0 || config.m_iVid > 0xFFFF || config.m_iPid < 0 ||
        config.m_iPid > 0xFFFF) {
        fprintf(stderr, "the configuration's vid and pid must be 16-bit values\n");
        return 1;
    }
    // The name goes into a comment: no control character may end it.
    std::string name;
    for (char c : config.m_strDeviceName)
        name += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? ' ' : c;
    // The rule may well be installed before the group is made.
    if (!group.empty() && getgrnam(group.c_str()) == nullptr)
        fprintf(stderr,
                "warning: no group '%s' on this machine: udev leaves the device's group as it is "
                "until the group exists and the rules are reloaded\n",
                group.c_str());
    const std::string who =
        group.empty() ? "the logged-in user" : "the logged-in user and the group " + group;
    if (installedAs.empty())
        printf("# /etc/udev/rules.d/70-updater-%04x-%04x.rules\n"
               "# Lets %s update %s with Updater.\n"
               "# Install: copy this file there, then run\n"
               "#   udevadm control --reload && udevadm trigger\n",
               config.m_iVid, config.m_iPid, who.c_str(), name.c_str());
    else
        printf("# %s\n"
               "# Lets %s update %s with Updater.\n",
               installedAs.c_str(), who.c_str(), name.c_str());
    const std::string grant = group.empty() ? "" : ", GROUP=\"" + group + "\", MODE=\"0660\"";
    printf("SUBSYSTEM==\"hidraw\", ATTRS{idVendor}==\"%04x\", ATTRS{idProduct}==\"%04x\", "
           "TAG+=\"uaccess\"%s\n",
           config.m_iVid, config.m_iPid, grant.c_str());
    return 0;
}

// The options besides the commands, in the order --help lists them.
void AddOptions(QCommandLineParser &parser) {
    // As in updater-cli and Updater: -V is the version, -v more words.
    const QCommandLineOption version({"V", "version"}, "Displays version information.");
    const QCommandLineOption verbose({"v", "verbose"},
                                     "Names each file a command writes, with its size, on "
                                     "standard error.");
    parser.addOption(version);
    parser.addOption(verbose);
    const QCommandLineOption installedAs(
        "installed-as",
        "udev-rule: name FILE in the rule's header as the file it is installed as, an "
        "absolute path ending in .rules (default: /etc/udev/rules.d/70-updater-VVVV-PPPP.rules).",
        "FILE");
    parser.addOption(installedAs);
    const QCommandLineOption group(
        "group",
        "udev-rule: also let the group GROUP open the device (GROUP=, MODE=\"0660\"), for a "
        "service that runs in it, such as the station (group updater). A group this machine "
        "does not have yet is a warning.",
        "GROUP");
    parser.addOption(group);
    parser.addPositionalArgument("command", "check, stamp, udev-rule or sample (above).",
                                 "COMMAND [ARG...]");
}

// udev-rule XML|DIR, once its options are found good.
int UdevRuleCommand(const QCommandLineParser &parser, const std::string &path) {
    if (parser.isSet("group") && !IsGroupName(parser.value("group")))
        return Usage("--group '" + Escaped(parser.value("group")) +
                     "': not a group name: " + kGroupForm);
    if (parser.isSet("installed-as") && !IsRulePath(parser.value("installed-as")))
        return Usage("--installed-as '" + Escaped(parser.value("installed-as")) +
                     "': not a rules file: " + kRulePathForm);
    return UdevRule(path, parser.value("installed-as").toStdString(),
                    parser.value("group").toStdString());
}

// sample DIR [SIZE...], once every size reads as a number.
int SampleCommand(const std::vector<std::string> &args, bool verbose) {
    std::vector<long> sizes;
    for (size_t i = 2; i < args.size(); ++i) {
        char *end = nullptr;
        sizes.push_back(strtol(args[i].c_str(), &end, 0));
        if (*end != '\0' || args[i].empty())
            return Usage(QString::fromStdString("not a size: " + args[i]));
    }
    return bundle::Sample(args[1], sizes, verbose);
}

// A command with the wrong number of arguments, or none this tool has.
int WrongCommand(const std::string &command, const QString &typed) {
    for (const auto &[name, form] : kCommands)
        if (command == name)
            return Usage(QString(name) + ": wrong number of arguments, expected: " + form);
    QStringList names;
    for (const auto &known : kCommands)
        names << known.first;
    return Usage("unknown command '" + Escaped(typed) + "': the commands are " +
                 names.mid(0, names.size() - 1).join(", ") + " and " + names.last());
}

int RunCommand(const QCommandLineParser &parser) {
    std::vector<std::string> args;
    for (const QString &arg : parser.positionalArguments())
        args.push_back(QFile::encodeName(arg).toStdString());
    if (args.empty())
        return Usage("no command given: check, stamp, udev-rule or sample");
    const std::string &command = args[0];
    const bool verbose = parser.isSet("verbose");
    if (command == "check" && args.size() == 2)
        return Check(args[1]);
    if (command == "stamp" && args.size() == 4)
        return Stamp(args[1], args[2], args[3], verbose);
    if (command == "udev-rule" && args.size() == 2)
        return UdevRuleCommand(parser, args[1]);
    if (command == "sample" && args.size() >= 2)
        return SampleCommand(args, verbose);
    return WrongCommand(command, parser.positionalArguments().value(0));
}

} // namespace

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("updater-bundle");
    QCommandLineParser parser;
    parser.setApplicationDescription(kDescription);
    const QCommandLineOption help = parser.addHelpOption();
    AddOptions(parser);
    const bool parsed = parser.parse(QCoreApplication::arguments());
    // The usage line names the program as it was called, without its folder.
    const QString program = QCoreApplication::arguments().value(0);
    const QString helpText =
        parser.helpText().replace("Usage: " + program, "Usage: " + QFileInfo(program).fileName());
    if (parser.isSet(help) || parser.positionalArguments().value(0) == "help") {
        fputs(qPrintable(helpText), stdout);
        return 0;
    }
    if (parser.isSet("version")) {
        printf("updater-bundle %s\n", UPDATER_VERSION);
        return 0;
    }
    if (!parsed)
        return Usage(ParserProblem(parser, QCoreApplication::arguments()));
    return RunCommand(parser);
}
