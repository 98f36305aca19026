#pragma once
// The configuration check's cases as one table: each row is a file with one mistake (or what
// stands in the file's place) and the exact refusal it gets. The unit test runs every row against
// the check; the end-to-end test runs a few of them through the devhost at reload and at load.

#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace veltrane::test {

inline constexpr std::size_t kConfigLimitBytes = std::size_t{1024} * 1024;

// Texts of the refused files that must never reach a reply or a log line.
inline constexpr char kSecretPassword[] = "s3cr3t-Pa55w0rd";
inline constexpr char kSecretUrl[] = "https://discord.invalid/api/webhooks/1/hooks-t0ken";
inline constexpr int kSecretNumber = 8675309;
inline const std::vector<std::string> kSecretFragments = {"s3cr3t", "Pa55w0rd", "hooks-t0ken",
                                                          std::to_string(kSecretNumber)};

// Where a row's file goes: through the check alone, or read from the disk as load and reload
// read it (the size limit), or something else in the file's place.
enum class Place { Check, File, Directory, Fifo, Missing };

struct RefusedFile {
  std::string name;
  Place place = Place::Check;
  // The file's text, made from the valid file that is running (Check and File only).
  std::function<std::string(const nlohmann::json& running)> text;
  // The refusal's exact text; empty for a file that is taken.
  std::string reason;
  // The TLS library the client library names to the check (Check only); empty: not asked.
  std::string tls_library = {};
  std::string client_version = {};          // and its version
  std::optional<std::string> ca_text = {};  // a CA file "ca.pem" beside the file (File only)
};

// Names the case in gtest's output instead of dumping its bytes.
inline void PrintTo(const RefusedFile& row, std::ostream* out) { *out << row.name; }

// The file the rows start from: the running one with the secrets in it and a different success
// text, so that a file that went live by mistake shows in the link's reply.
inline nlohmann::json RefusedBase(nlohmann::json config) {
  config["Database"]["MysqlPass"] = kSecretPassword;
  config["Settings"]["Discord"]["WebHookUrl"] = kSecretUrl;
  config["Messages"]["AccountLinked"] = "Linked by the refused file";
  return config;
}

// A JSON document of exactly size bytes that checks apart from its size: the padding is a text
// setting, so that the document is taken without a warning.
inline std::string DocumentOfSize(const nlohmann::json& config, std::size_t size) {
  nlohmann::json padded = config;
  padded["Settings"]["MapName"] = "";
  const std::size_t without_padding = padded.dump().size();
  padded["Settings"]["MapName"] = std::string(size - without_padding, 'n');
  return padded.dump();
}

// Changes to the running file: a JSON pointer and the value put there, or kRemoved.
using Changes = std::vector<std::pair<std::string, nlohmann::json>>;
inline const nlohmann::json kRemoved(nlohmann::json::value_t::discarded);

inline RefusedFile Json(std::string name, Changes changes, std::string reason) {
  return {std::move(name), Place::Check,
          [changes](const nlohmann::json& running) {
            nlohmann::json config = RefusedBase(running);
            for (const auto& [path, value] : changes) {
              const nlohmann::json::json_pointer at(path);
              if (value.is_discarded()) {
                config[at.parent_pointer()].erase(at.back());
              } else {
                config[at] = value;
              }
            }
            return config.dump(2);
          },
          std::move(reason)};
}

inline RefusedFile Text(std::string name, std::string text, std::string reason) {
  return {std::move(name), Place::Check, [text](const nlohmann::json&) { return text; },
          std::move(reason)};
}

inline RefusedFile OfSize(std::string name, std::size_t size, std::string reason) {
  return {
      std::move(name), Place::File,
      [size](const nlohmann::json& running) { return DocumentOfSize(RefusedBase(running), size); },
      std::move(reason)};
}

// The row read from the disk as load reads it, with the plugin's folder around its file.
inline RefusedFile OnDisk(RefusedFile row) {
  row.place = Place::File;
  return row;
}

inline RefusedFile WithTlsLibrary(std::string library, RefusedFile row) {
  row.tls_library = std::move(library);
  return row;
}
inline RefusedFile WithClientLibrary(std::string version, std::string library, RefusedFile row) {
  row.client_version = std::move(version);
  return WithTlsLibrary(std::move(library), std::move(row));
}
// Read from the disk with this CA file beside it, "ca.pem", which TlsCa names.
inline RefusedFile WithCaFile(std::string text, RefusedFile row) {
  row.place = Place::File;
  row.ca_text = std::move(text);
  return row;
}
inline const Changes kVerifyWithCaFile = {{"/Database/TlsMode", "VERIFY_IDENTITY"},
                                          {"/Database/TlsCa", "ca.pem"}};
inline constexpr char kOpenSsl[] = "OpenSSL 3.0.19 27 Jan 2026";
inline constexpr char kTlsCaWithoutCertificate[] =
    "Database.TlsCa: holds no certificate in PEM (-----BEGIN CERTIFICATE-----); the TlsMode's "
    "check needs the CA's certificate";

inline constexpr char kTlsCaMissing[] =
    "Database.TlsCa: missing; the TlsMode VERIFY_CA and VERIFY_IDENTITY check the server's "
    "certificate against the CA in this PEM file";

inline RefusedFile InPlace(std::string name, Place place, std::string reason) {
  return {std::move(name), place, {}, std::move(reason)};
}

inline std::vector<RefusedFile> RefusedFiles() {
  return {
      // A key of the wrong JSON type, in each section.
      Json("DebugAsText", {{"/Settings/debug", "yes"}},
           "Settings.debug: expected true or false, found text"),
      Json("DurationAsText", {{"/Settings/MessagesDuration", "10"}},
           "Settings.MessagesDuration: expected an integer from 1 to 3600, found text"),
      Json("GroupAsNull", {{"/Settings/PermissionGroupToAdd", nullptr}},
           "Settings.PermissionGroupToAdd: expected text, found null"),
      Json("EnableDiscordAsNumber", {{"/Settings/Discord/EnableDiscord", 1}},
           "Settings.Discord.EnableDiscord: expected true or false, found a number"),
      Json("CustomMessageAsArray",
           {{"/Settings/Discord/CustomMessage", nlohmann::json::array({"a", "b"})}},
           "Settings.Discord.CustomMessage: expected text, found an array"),
      Json("LinkCommandAsBoolean", {{"/Messages/LinkDiscordCmd", true}},
           "Messages.LinkDiscordCmd: expected text, found true"),
      Json("TooManyAttemptsAsObject", {{"/Messages/TooManyAttempts", nlohmann::json::object()}},
           "Messages.TooManyAttempts: expected text, found an object"),
      Json("DatabaseUnavailableAsNumber", {{"/Messages/DatabaseUnavailable", 3}},
           "Messages.DatabaseUnavailable: expected text, found a number"),
      // A password typed as a number is a secret all the same: only its kind is named.
      Json("PasswordAsNumber", {{"/Database/MysqlPass", kSecretNumber}},
           "Database.MysqlPass: expected text, found a number"),
      Json("HostAsArray", {{"/Database/MysqlHost", nlohmann::json::array({"db1", "db2"})}},
           "Database.MysqlHost: expected text, found an array"),
      Json("PortAsText", {{"/Database/MysqlPort", "3306"}},
           "Database.MysqlPort: expected an integer from 1 to 65535, found text"),
      Json("TimeoutAsText", {{"/Database/MysqlTimeout", "10"}},
           "Database.MysqlTimeout: expected an integer from 0 to 3600, found text"),
      // A host list the store could not use left every player DatabaseUnavailable until the
      // next load, and a reload did not help.
      Json("HostListWithAnEmptyEntry", {{"/Database/MysqlHost", "a,,b"}},
           "Database.MysqlHost: entry 2 is empty"),
      Json("HostListEndingInAComma", {{"/Database/MysqlHost", "a,"}},
           "Database.MysqlHost: entry 2 is empty"),
      Json("HostListOfACommaAlone", {{"/Database/MysqlHost", ","}},
           "Database.MysqlHost: entry 1 is empty"),
      Json("HostWithPortZero", {{"/Database/MysqlHost", "127.0.0.1:0"}},
           "Database.MysqlHost: entry 1 has a port that is not a number from 1 to 65535"),
      Json("HostWithPortAboveTheRange", {{"/Database/MysqlHost", "127.0.0.1:65536"}},
           "Database.MysqlHost: entry 1 has a port that is not a number from 1 to 65535"),
      Json("HostWithAWordForAPort", {{"/Database/MysqlHost", "h:abc"}},
           "Database.MysqlHost: entry 1 has a port that is not a number from 1 to 65535"),
      // A reply the formatter refuses failed only when the player was answered: after the row
      // was written and the announcement posted, with no reply at all.
      Json("LinkedReplyWithAPlaceholder", {{"/Messages/AccountLinked", "Welcome {player}!"}},
           "Messages.AccountLinked: the message formatter refuses it (argument not found); a "
           "brace to show is written doubled, {{ or }}"),
      Json("InvalidCodeReplyWithAClosingBrace", {{"/Messages/InvalidCode", "Bad code :-}"}},
           "Messages.InvalidCode: the message formatter refuses it (unmatched '}' in format "
           "string); a brace to show is written doubled, {{ or }}"),
      Json("UsageReplyWithAnOpeningBrace", {{"/Messages/CmdUsage", "Usage: /link {code"}},
           "Messages.CmdUsage: the message formatter refuses it (argument not found); a brace to "
           "show is written doubled, {{ or }}"),
      Json("AlreadyLinkedReplyWithAnIndex", {{"/Messages/AccountAlredyLinked", "Linked {0}"}},
           "Messages.AccountAlredyLinked: the message formatter refuses it (argument not found); "
           "a brace to show is written doubled, {{ or }}"),
      Json("TooManyAttemptsReplyWithEmptyBraces",
           {{"/Messages/TooManyAttempts", "Wait {} minutes"}},
           "Messages.TooManyAttempts: the message formatter refuses it (argument not found); a "
           "brace to show is written doubled, {{ or }}"),
      Json("UnavailableReplyWithAnOpeningBraceAtTheEnd",
           {{"/Messages/DatabaseUnavailable", "Down :-{"}},
           "Messages.DatabaseUnavailable: the message formatter refuses it (invalid format "
           "string); a brace to show is written doubled, {{ or }}"),
      // Discord answers 400 to a message under such a name, and the announcement is lost.
      Json("SenderNameEmpty", {{"/Settings/Discord/SenderName", ""}},
           "Settings.Discord.SenderName: Discord refuses a name that is empty or only white space"),
      Json("SenderNameOfBlanks", {{"/Settings/Discord/SenderName", " \t "}},
           "Settings.Discord.SenderName: Discord refuses a name that is empty or only white space"),
      Json("SenderNameOf81Characters",
           {{"/Settings/Discord/SenderName", std::string(80, 'a') + "\u00e4"}},
           "Settings.Discord.SenderName: Discord refuses a name of more than 80 characters, found "
           "81"),
      Json("SenderNameWithClyde", {{"/Settings/Discord/SenderName", "Server cLyDe"}},
           "Settings.Discord.SenderName: Discord refuses a name that contains \"clyde\" or "
           "\"discord\", in any letter case"),
      Json("SenderNameWithDiscord", {{"/Settings/Discord/SenderName", "MyDISCORDbot"}},
           "Settings.Discord.SenderName: Discord refuses a name that contains \"clyde\" or "
           "\"discord\", in any letter case"),
      // Each section missing, or not an object.
      Json("SettingsMissing", {{"/Settings", kRemoved}},
           "Settings: section missing, expected an object"),
      Json("DiscordMissing", {{"/Settings/Discord", kRemoved}},
           "Settings.Discord: section missing, expected an object"),
      Json("MessagesMissing", {{"/Messages", kRemoved}},
           "Messages: section missing, expected an object"),
      Json("DatabaseMissing", {{"/Database", kRemoved}},
           "Database: section missing, expected an object"),
      Json("DiscordAsArray", {{"/Settings/Discord", nlohmann::json::array()}},
           "Settings.Discord: expected an object, found an array"),
      Json("DatabaseAsText", {{"/Database", "db.example"}},
           "Database: expected an object, found text"),
      Text("DocumentEmptyObject", "{}", "Settings: section missing, expected an object"),
      Text("DocumentNull", "null", "config.json: expected an object, found null"),
      Text("DocumentArray", "[]", "config.json: expected an object, found an array"),
      Text("DocumentNumber", "42", "config.json: expected an object, found a number"),
      // The steps at login: of their type, in range, and never without the group they act on.
      Json("RestoreGroupAtLoginAsText", {{"/Settings/RestoreGroupAtLogin", "yes"}},
           "Settings.RestoreGroupAtLogin: expected true or false, found text"),
      Json("RemoveGroupWhenUnlinkedAsNumber", {{"/Settings/RemoveGroupWhenUnlinked", 1}},
           "Settings.RemoveGroupWhenUnlinked: expected true or false, found a number"),
      Json("LinkReminderAsArray", {{"/Messages/LinkReminder", nlohmann::json::array()}},
           "Messages.LinkReminder: expected text, found an array"),
      Json("LinkReminderWithAPlaceholder", {{"/Messages/LinkReminder", "Link {player}"}},
           "Messages.LinkReminder: the message formatter refuses it (argument not found); a brace "
           "to show is written doubled, {{ or }}"),
      Json("ReminderDelayNegative", {{"/Settings/LinkReminderDelaySeconds", -1}},
           "Settings.LinkReminderDelaySeconds: expected an integer from 0 to 3600, found -1"),
      Json("ReminderDelayOneAboveTheRange", {{"/Settings/LinkReminderDelaySeconds", 3601}},
           "Settings.LinkReminderDelaySeconds: expected an integer from 0 to 3600, found 3601"),
      Json("RestoreGroupWithoutPermissions", {{"/Settings/RestoreGroupAtLogin", true}},
           "Settings.RestoreGroupAtLogin: needs Settings.UsePermissions set to true"),
      Json("RemoveGroupWithoutPermissions", {{"/Settings/RemoveGroupWhenUnlinked", true}},
           "Settings.RemoveGroupWhenUnlinked: needs Settings.UsePermissions set to true"),
      Json("RestoreGroupWithAnEmptyGroup",
           {{"/Settings/UsePermissions", true},
            {"/Settings/RestoreGroupAtLogin", true},
            {"/Settings/PermissionGroupToAdd", ""}},
           "Settings.RestoreGroupAtLogin: needs a group in Settings.PermissionGroupToAdd"),
      Json("RemoveGroupWithAnEmptyGroup",
           {{"/Settings/UsePermissions", true},
            {"/Settings/RemoveGroupWhenUnlinked", true},
            {"/Settings/PermissionGroupToAdd", ""}},
           "Settings.RemoveGroupWhenUnlinked: needs a group in Settings.PermissionGroupToAdd"),
      // Linked-only play: off at 0, else a grace from 10 s to a day; never a player sent away with
      // an empty text, nor an exempt group without the Permissions plugin.
      Json("RequireLinkOneBelowTheGrace",
           {{"/Settings/RequireLinkSeconds", 9}, {"/Messages/KickUnlinked", "Link first"}},
           "Settings.RequireLinkSeconds: expected 0 or an integer from 10 to 86400, found 9"),
      Json("RequireLinkOneAboveTheGrace",
           {{"/Settings/RequireLinkSeconds", 86401}, {"/Messages/KickUnlinked", "Link first"}},
           "Settings.RequireLinkSeconds: expected 0 or an integer from 10 to 86400, found 86401"),
      Json("RequireLinkWithoutAKickText", {{"/Settings/RequireLinkSeconds", 10}},
           "Messages.KickUnlinked: needs a text while Settings.RequireLinkSeconds is on"),
      Json("KickTextWithAPlaceholder", {{"/Messages/KickUnlinked", "Bye {player}"}},
           "Messages.KickUnlinked: the message formatter refuses it (argument not found); a brace "
           "to show is written doubled, {{ or }}"),
      Json("RequireLinkWarningWithAPlaceholder", {{"/Messages/RequireLinkWarning", "{0}"}},
           "Messages.RequireLinkWarning: the message formatter refuses it (argument not found); a "
           "brace to show is written doubled, {{ or }}"),
      Json("ExemptGroupWithoutPermissions", {{"/Settings/RequireLinkExemptGroup", "Admins"}},
           "Settings.RequireLinkExemptGroup: needs Settings.UsePermissions set to true"),
      Json("RequireLinkAtTheEdgesOfTheGrace",
           {{"/Settings/RequireLinkSeconds", 10},
            {"/Settings/UsePermissions", true},
            {"/Settings/RequireLinkExemptGroup", "Admins"},
            {"/Messages/KickUnlinked", "Link first"}},
           ""),
      Json("RequireLinkAtADay",
           {{"/Settings/RequireLinkSeconds", 86400}, {"/Messages/KickUnlinked", "Link first"}}, ""),
      // Numbers outside their range, as the written rules read them.
      Json("DurationZero", {{"/Settings/MessagesDuration", 0}},
           "Settings.MessagesDuration: expected an integer from 1 to 3600, found 0"),
      Json("DurationHalfReadsAsZero", {{"/Settings/MessagesDuration", 0.5}},
           "Settings.MessagesDuration: expected an integer from 1 to 3600, found 0.5"),
      Json("DurationOneAboveTheRange", {{"/Settings/MessagesDuration", 3601}},
           "Settings.MessagesDuration: expected an integer from 1 to 3600, found 3601"),
      Json("DurationBeyondAnInt", {{"/Settings/MessagesDuration", 2147483648LL}},
           "Settings.MessagesDuration: expected an integer from 1 to 3600, found 2147483648"),
      Json("DurationHuge", {{"/Settings/MessagesDuration", 1e300}},
           "Settings.MessagesDuration: expected an integer from 1 to 3600, found 1e+300"),
      Json("DurationNegative", {{"/Settings/MessagesDuration", -10}},
           "Settings.MessagesDuration: expected an integer from 1 to 3600, found -10"),
      Json("PortZero", {{"/Database/MysqlPort", 0}},
           "Database.MysqlPort: expected an integer from 1 to 65535, found 0"),
      Json("PortFalseReadsAsZero", {{"/Database/MysqlPort", false}},
           "Database.MysqlPort: expected an integer from 1 to 65535, found false"),
      Json("PortOneAboveTheRange", {{"/Database/MysqlPort", 65536}},
           "Database.MysqlPort: expected an integer from 1 to 65535, found 65536"),
      Json("TimeoutNegative", {{"/Database/MysqlTimeout", -1}},
           "Database.MysqlTimeout: expected an integer from 0 to 3600, found -1"),
      Json("MaxCodeAttemptsNegative", {{"/Settings/MaxCodeAttempts", -1}},
           "Settings.MaxCodeAttempts: expected an integer from 0 to 1000, found -1"),
      Json("MaxCodeAttemptsOneAboveTheRange", {{"/Settings/MaxCodeAttempts", 1001}},
           "Settings.MaxCodeAttempts: expected an integer from 0 to 1000, found 1001"),
      Json("LockoutZero", {{"/Settings/CodeLockoutSeconds", 0}},
           "Settings.CodeLockoutSeconds: expected an integer from 1 to 86400, found 0"),
      Json("LockoutOneAboveTheRange", {{"/Settings/CodeLockoutSeconds", 86401}},
           "Settings.CodeLockoutSeconds: expected an integer from 1 to 86400, found 86401"),
      // The edges themselves are taken; a fraction is cut toward zero before the range applies.
      Json("ValuesAtTheEdgesOfTheirRanges",
           {{"/Settings/MessagesDuration", 3600.9},
            {"/Settings/MaxCodeAttempts", 0},
            {"/Settings/CodeLockoutSeconds", 86400},
            {"/Database/MysqlTimeout", 0},
            {"/Settings/LinkReminderDelaySeconds", 3600}},
           ""),
      Json("StepsAtLoginWithTheirGroup",
           {{"/Settings/UsePermissions", true},
            {"/Settings/RestoreGroupAtLogin", true},
            {"/Settings/RemoveGroupWhenUnlinked", true},
            {"/Settings/LinkReminderDelaySeconds", 0},
            {"/Messages/LinkReminder", ""}},
           ""),
      // TLS: MySQL's names of the modes, the CA the two VERIFY_ modes need, files that can be read.
      Json("TlsModeAsNumber", {{"/Database/TlsMode", 2}},
           "Database.TlsMode: expected text, found a number"),
      Json("TlsModeInLowerCase", {{"/Database/TlsMode", "verify_ca"}},
           "Database.TlsMode: not a mode; expected DISABLED, REQUIRED, VERIFY_CA or "
           "VERIFY_IDENTITY"),
      Json("VerifyCaWithoutTlsCa", {{"/Database/TlsMode", "VERIFY_CA"}}, kTlsCaMissing),
      Json("VerifyIdentityWithAnEmptyTlsCa",
           {{"/Database/TlsMode", "VERIFY_IDENTITY"}, {"/Database/TlsCa", ""}}, kTlsCaMissing),
      Json("TlsCaMissing",
           {{"/Database/TlsMode", "VERIFY_CA"}, {"/Database/TlsCa", "/nonexistent/ca.pem"}},
           "Database.TlsCa: cannot open the file"),
      Json("TlsCaAFolder", {{"/Database/TlsCa", "/"}}, "Database.TlsCa: not a regular file"),
      Json("ClientPluginDirMissing", {{"/Database/ClientPluginDir", "/nonexistent/plugin"}},
           "Database.ClientPluginDir: no such folder"),
      // A relative path starts from the plugin's folder, where config.json is, not from the
      // server's working directory.
      WithCaFile("-----BEGIN CERTIFICATE-----\nMIIBfjCCASWgAwIBAgIU\n-----END CERTIFICATE-----\n",
                 Json("RelativePathsFromThePluginFolder",
                      {{"/Database/TlsMode", "VERIFY_IDENTITY"},
                       {"/Database/TlsCa", "ca.pem"},
                       {"/Database/ClientPluginDir", "../Veltrane"}},
                      "")),
      // These passed, and every connection then failed with "no certificate or crl found".
      WithCaFile("", Json("TlsCaEmpty", kVerifyWithCaFile, kTlsCaWithoutCertificate)),
      WithCaFile("ask the admin\n",
                 Json("TlsCaNotPem", kVerifyWithCaFile, kTlsCaWithoutCertificate)),
      WithCaFile("-----BEGIN PRIVATE KEY-----\nMIGHAgEAMBMG\n-----END PRIVATE KEY-----\n",
                 Json("TlsCaOnlyAKey", kVerifyWithCaFile, kTlsCaWithoutCertificate)),
      OnDisk(Json("RelativeTlsCaMissingInThePluginFolder", {{"/Database/TlsCa", "ca.pem"}},
                  "Database.TlsCa: cannot open the file")),
      // Connector/C's non-blocking reads skip Schannel's encryption; OpenSSL's keep it.
      WithClientLibrary("3.4.10", "Schannel",
                        Json("NonBlockingWithTlsOverSchannel",
                             {{"/Database/NonBlocking", true}, {"/Database/TlsMode", "REQUIRED"}},
                             "Database.TlsMode: TLS cannot be used with NonBlocking: the client "
                             "library (libmariadb 3.4.10 with Schannel) does its TLS with "
                             "Schannel, whose non-blocking reads skip the encryption; use a "
                             "Connector/C 3.4.10 or later built with OpenSSL, or set NonBlocking "
                             "to false")),
      WithTlsLibrary("Schannel",
                     Json("BlockingWithTlsOverSchannel", {{"/Database/TlsMode", "REQUIRED"}}, "")),
      WithTlsLibrary("Schannel", Json("NonBlockingWithoutTlsOverSchannel",
                                      {{"/Database/NonBlocking", true}}, "")),
      // Connector/C waits inside its TLS before 3.4.10, and checks the host with a CA from 3.4.
      WithClientLibrary(
          "3.4.10", kOpenSsl,
          Json("NonBlockingWithTlsOverOpenSsl",
               {{"/Database/NonBlocking", true}, {"/Database/TlsMode", "REQUIRED"}}, "")),
      WithClientLibrary("3.4.9", kOpenSsl,
                        Json("NonBlockingWithTlsOverConnectorC349",
                             {{"/Database/NonBlocking", true}, {"/Database/TlsMode", "REQUIRED"}},
                             "Database.TlsMode: TLS cannot be used with NonBlocking: the client "
                             "library (libmariadb 3.4.9 with OpenSSL 3.0.19 27 Jan 2026) waits "
                             "for the server inside its TLS handshake and its reads, holding the "
                             "game; use Connector/C 3.4.10 or later, or set NonBlocking to false")),
      WithClientLibrary("3.4.0", kOpenSsl,
                        Json("VerifyCaOverConnectorC34", {{"/Database/TlsMode", "VERIFY_CA"}},
                             "Database.TlsMode: VERIFY_CA cannot be given by the client library "
                             "(libmariadb 3.4.0 with OpenSSL 3.0.19 27 Jan 2026): given a CA, it "
                             "also checks that the certificate names the host, as VERIFY_IDENTITY "
                             "does; use VERIFY_IDENTITY with a MysqlHost that the certificate "
                             "names")),
      // Files that do not parse: the place and what was expected, never what was read.
      Text("CutInsideThePassword",
           R"({"Settings": {"Discord": {}}, "Messages": {}, "Database": {"MysqlPass": "s3cr3t-Pa)",
           "config.json: parse error at line 1, column 83: syntax error while parsing value - "
           "invalid string: missing closing quote"),
      Text("ControlCharacterInsideThePassword",
           "{\"Database\": {\n  \"MysqlPass\": \"s3cr3t\tPa55w0rd\"}}",
           "config.json: parse error at line 2, column 23: syntax error while parsing value - "
           "invalid string: control character U+0009 (HT) must be escaped to \\u0009 or \\t"),
      Text("ControlCharacterInsideAKey", "{\"Database\": {\"s3cr3t\tPa55w0rd\": 1}}",
           "config.json: parse error at line 1, column 22: syntax error while parsing object key "
           "- invalid string: control character U+0009 (HT) must be escaped to \\u0009 or \\t; "
           "expected string literal"),
      Text("NumberBeyondADouble", R"({"Settings": {"MessagesDuration": 1e400}})",
           "config.json: a number is too large"),
      Text("EmptyFile", "",
           "config.json: parse error at line 1, column 1: syntax error while parsing value - "
           "unexpected end of input; expected '[', '{', or a literal"),
      // What stands in the file's place.
      OfSize("ExactlyTheLimit", kConfigLimitBytes, ""),
      OfSize("OneByteAboveTheLimit", kConfigLimitBytes + 1,
             "Can't read config.json: larger than 1 MiB (1048576 bytes)"),
      InPlace("Directory", Place::Directory, "Can't open config.json: not a regular file"),
      // Opening a FIFO to read used to wait for a writer, holding the game thread for good.
      InPlace("Fifo", Place::Fifo, "Can't open config.json: not a regular file"),
      InPlace("Missing", Place::Missing, "Can't open config.json"),
  };
}

// The rows of the given names, for the cases that run through a process.
inline std::vector<RefusedFile> RefusedFilesNamed(const std::vector<std::string>& names) {
  std::vector<RefusedFile> rows;
  for (RefusedFile& row : RefusedFiles())
    if (std::find(names.begin(), names.end(), row.name) != names.end()) rows.push_back(row);
  if (rows.size() != names.size()) throw std::logic_error("a named row is not in the table");
  return rows;
}

// Puts the row's file, or what stands in its place, at config_path. False when that failed.
inline bool PlaceAt(const std::filesystem::path& config_path, const RefusedFile& row,
                    const nlohmann::json& running) {
  std::filesystem::create_directories(config_path.parent_path());
  std::filesystem::remove(config_path);
  switch (row.place) {
    case Place::Check:
    case Place::File:
      if (row.ca_text) std::ofstream(config_path.parent_path() / "ca.pem") << *row.ca_text;
      return bool(std::ofstream(config_path, std::ios::binary) << row.text(running));
    case Place::Directory:
      return std::filesystem::create_directory(config_path);
    case Place::Fifo:
      return ::mkfifo(config_path.c_str(), 0600) == 0;
    case Place::Missing:
      return true;
  }
  return false;
}

}  // namespace veltrane::test
