// SPDX-License-Identifier: MIT
// `nrx hash`, `nrx rsa`, `nrx random`: the library's digests, RSA helper and random source from the
// command line. Their help texts below say what each does.
#include <NRFoundation/Crypto.h>
#include <NRFoundation/Platform.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "cli.h"
#include "tours.h"

namespace {

using namespace nrx::cli;

constexpr std::string_view kHashHelp =
    "usage: nrx hash [-a ALGORITHM] [FILE|-]...\n"
    "       nrx hash [-a ALGORITHM] --text TEXT\n"
    "\n"
    "Digest the bytes of each FILE (\"-\" or no FILE: standard input) and print one line per "
    "file,\n"
    "\"DIGEST  FILE\", as sha256sum does, so that `sha256sum -c` (or md5sum -c, sha1sum -c) "
    "checks\n"
    "the output. With --text, print the digest of the text's UTF-8 bytes alone.\n"
    "\n"
    "options:\n"
    "  -a, --algorithm A  sha256 (the default), sha1, md5, or siphash (SipHash-2-4 under the\n"
    "                     library's key, 16 hex digits)\n"
    "  -t, --text TEXT    digest TEXT instead of files\n"
    "  -h, --help         show this help and exit\n"
    "\n"
    "exit status: 0 every input digested, 1 an input could not be read, 2 a usage error\n";

constexpr std::string_view kRsaHelp =
    "usage: nrx rsa encrypt --key PUBLIC [FILE|-]\n"
    "       nrx rsa decrypt --key PRIVATE [FILE|-]\n"
    "       nrx rsa encrypt|decrypt --key KEY --text TEXT\n"
    "\n"
    "RSA with PKCS#1 v1.5 padding, as NRRSA does it. encrypt prints the base64 ciphertext of the\n"
    "bytes of FILE (\"-\" or no FILE: standard input); decrypt reads base64 ciphertext and prints\n"
    "the plaintext. Key files hold PEM (as `openssl genpkey` and `openssl pkey -pubout` write\n"
    "them) or the bare base64: a SubjectPublicKeyInfo for encrypt, a PKCS#8 private key for\n"
    "decrypt.\n"
    "\n"
    "commands:\n"
    "  encrypt  the base64 ciphertext of the input, with a public key\n"
    "  decrypt  the plaintext of base64 ciphertext, with a private key\n"
    "\n"
    "options:\n"
    "  -k, --key FILE   the key file (required)\n"
    "  -t, --text TEXT  encrypt TEXT, or decrypt the base64 TEXT, instead of a file\n"
    "  -h, --help       show this help and exit\n"
    "\n"
    "exit status: 0 success, 1 a file could not be read or the key or ciphertext is refused,\n"
    "2 a usage error\n";

constexpr std::string_view kRandomHelp =
    "usage: nrx random N\n"
    "\n"
    "Print the base64 of N random bytes (1 <= N <= 1048576) from the system's random source.\n"
    "\n"
    "options:\n"
    "  -h, --help  show this help and exit\n"
    "\n"
    "exit status: 0 success, 1 the random source failed, 2 a usage error\n";

// 1 << 20 = 1048576, the bound named in the help and in the usage error. It is a long so it
// compares directly with strtol's result.
constexpr long kMaxRandom = 1 << 20;

// A file name as sha256sum writes it: a name holding a backslash or a line break is escaped and
// its line starts with a backslash, so that `sha256sum -c` reads it back.
std::string checkLine(const std::string& digest, std::string_view name) {
  // For example, a file named "x", newline, "y" gives "\DIGEST  x\ny", with a literal backslash
  // before the digest and before the n.
  std::string escaped;
  bool needsEscape = false;
  for (char c : name) {
    if (c == '\\') {
      escaped += "\\\\";
      needsEscape = true;
    } else if (c == '\n') {
      escaped += "\\n";
      needsEscape = true;
    } else if (c == '\r') {
      escaped += "\\r";
      needsEscape = true;
    } else {
      escaped += c;
    }
  }
  return (needsEscape ? "\\" : "") + digest + "  " + escaped + "\n";
}

// `algorithm` is already validated by hashCommand; anything not md5, sha1 or siphash gets SHA-256.
// A null result is reported by the caller as an algorithm the system does not offer.
Ref<NSString> digestOf(std::string_view algorithm, const Ref<NSData>& data) {
  if (algorithm == "siphash") {
    std::uint8_t out[8];
    siphash(data->bytes(), data->length(), kSipHashKey, out, sizeof out);
    std::uint64_t h = 0;
    // The eight output bytes are read little-endian, out[0] lowest. So out = {0x01, 0, …} prints
    // as "0000000000000001".
    for (int i = 7; i >= 0; --i) h = (h << 8) | out[i];
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
    return NSString::make(hex);
  }
  return algorithm == "md5"    ? nrx_md5HexDigest(data)
         : algorithm == "sha1" ? nrx_sha1HexDigest(data)
                               : nrx_sha256HexDigest(data);
}

int hashCommand(int argc, char** argv) {
  auto args =
      parseArguments("hash", argc, argv, {{"--algorithm", "-a", true}, {"--text", "-t", true}});
  if (!args) return kUsage;
  if (args->help) return printHelp(kHashHelp);
  const std::string algorithm = args->value("--algorithm").value_or("sha256");
  // The algorithm is checked before any input is read, so a bad name never consumes standard
  // input.
  if (algorithm != "md5" && algorithm != "sha1" && algorithm != "sha256" &&
      algorithm != "siphash") {
    return usageError("hash", "unknown algorithm '" + algorithm + "' (sha256, sha1, md5, siphash)");
  }
  if (auto text = args->value("--text")) {
    if (!args->positional.empty()) return usageError("hash", "give FILEs or --text, not both");
    Ref<NSString> digest = digestOf(algorithm, NSData::dataWithBytes(text->data(), text->size()));
    if (!digest) return failure(algorithm + " is not offered by this system's OpenSSL");
    std::printf("%s\n", digest->UTF8String());
    return kSuccess;
  }
  // With no FILE, standard input is digested. An unreadable file sets status 1 and the rest are
  // still digested, but a missing digest or a failed write stops at once.
  std::vector<std::string> files = args->positional;
  if (files.empty()) files.emplace_back("-");
  int status = kSuccess;
  for (const std::string& file : files) {
    std::optional<std::string> bytes = readInput(file);
    if (!bytes) {
      status = kFailure;
      continue;
    }
    Ref<NSString> digest = digestOf(algorithm, NSData::dataWithBytes(bytes->data(), bytes->size()));
    if (!digest) return failure(algorithm + " is not offered by this system's OpenSSL");
    if (!writeOut(checkLine(std::string(digest->utf8()), file))) {
      return failure("cannot write to standard output");
    }
  }
  return status;
}

// The key text of a key file: its lines without PEM armour lines.
std::string keyText(const std::string& file) {
  // Lines starting with "-----" (the PEM BEGIN/END lines) are dropped; every kept line ends in
  // '\n', including a last line that had none. Bare base64 passes through unchanged apart from
  // that.
  std::string text;
  std::size_t start = 0;
  while (start < file.size()) {
    std::size_t end = file.find('\n', start);
    if (end == std::string::npos) end = file.size();
    std::string_view line(file.data() + start, end - start);
    if (line.substr(0, 5) != "-----") {
      text.append(line);
      text += '\n';
    }
    start = end + 1;
  }
  return text;
}

// While it lives, the library's diagnostic lines (an RSA failure logs one) are kept instead of
// printed, so that a failure is reported as the tool's one line, with the library's detail in it.
class LibraryLog {
 public:
  // The sink captures `this`, which is why copying is deleted: a copy would leave the sink writing
  // into the original. Only the last logged line is kept; each new line overwrites the one before.
  LibraryLog() {
    nrx::platform::setNSLogSink([this](std::string_view line) {
      // "yyyy-MM-dd HH:mm:ss.SSS process[pid:tid] message": keep the message.
      const std::size_t head = line.find("] ");
      // The text after the first "] " is kept; a line without one is kept whole.
      detail_ = std::string(head == std::string_view::npos ? line : line.substr(head + 2));
    });
  }
  // The sink is cleared on destruction, so it never outlives `detail_`.
  ~LibraryLog() { nrx::platform::setNSLogSink(nullptr); }
  LibraryLog(const LibraryLog&) = delete;
  LibraryLog& operator=(const LibraryLog&) = delete;
  // " (detail)" with the last line the library logged, or nothing.
  std::string detail() const { return detail_.empty() ? std::string() : " (" + detail_ + ")"; }

 private:
  std::string detail_;
};

// Wipes a string that held key material (explicit_bzero is not optimised away).
struct Wipe {
  // A reference to the string, so a Wipe must be declared after its string. Destroyed first, it
  // clears the bytes while the string still exists. Only size() bytes are cleared, not spare
  // capacity.
  std::string& text;
  ~Wipe() { explicit_bzero(text.data(), text.size()); }
};

int rsaCommand(int argc, char** argv) {
  // argv[0] is the mode; parseArguments gets only what follows it.
  if (argc < 1) return usageError("rsa", "a command is needed: encrypt or decrypt");
  const std::string_view mode = argv[0];
  if (mode == "-h" || mode == "--help") return printHelp(kRsaHelp);
  if (mode != "encrypt" && mode != "decrypt") {
    return usageError("rsa", "unknown command '" + std::string(mode) + "'");
  }
  auto args =
      parseArguments("rsa", argc - 1, argv + 1, {{"--key", "-k", true}, {"--text", "-t", true}});
  if (!args) return kUsage;
  if (args->help) return printHelp(kRsaHelp);
  const std::optional<std::string> keyPath = args->value("--key");
  if (!keyPath) return usageError("rsa", "--key FILE is required");
  if (args->positional.size() > 1) return usageError("rsa", "one FILE at most");
  if (args->has("--text") && !args->positional.empty()) {
    return usageError("rsa", "give a FILE or --text, not both");
  }

  // The key is read before the input, so an unreadable key fails first, and the key bytes are
  // wiped however the function returns.
  std::optional<std::string> keyFile = readInput(*keyPath);
  if (!keyFile) return kFailure;
  Wipe wipeFile{*keyFile};
  const std::string source = args->positional.empty() ? "-" : args->positional[0];
  std::optional<std::string> input =
      args->has("--text") ? args->value("--text") : readInput(source);
  if (!input) return kFailure;
  std::string key = keyText(*keyFile);
  Wipe wipeKey{key};

  // Created only after all reading, so it captures just the RSA calls' log lines. It lives until
  // return, after detail() has been used.
  LibraryLog library;
  if (mode == "encrypt") {
    Ref<NSString> cipher =
        NRRSA::encryptData(NSData::dataWithBytes(input->data(), input->size()), key);
    if (!cipher) {
      return failure(*keyPath + ": not an RSA public key, or the input is too long for the key" +
                     library.detail());
    }
    std::printf("%s\n", cipher->UTF8String());
    return kSuccess;
  }
  const std::string name = args->has("--text") ? "--text" : displayName(source);
  // Base64 is checked first, so that text which is not base64 is told apart from a decryption
  // failure. Unknown characters such as line breaks are skipped, and the raw text is then given to
  // decryptString.
  if (!NSData::initWithBase64EncodedString(*input, NSDataBase64DecodingIgnoreUnknownCharacters)) {
    return failure(name + ": not base64 text");
  }
  Ref<NSString> plain = NRRSA::decryptString(*input, key);
  if (!plain) {
    return failure(
        name + ": cannot be decrypted with " + *keyPath +
        " (not its RSA private key, damaged ciphertext, or a plaintext that is not UTF-8)" +
        library.detail());
  }
  // The plaintext is written exactly, with no newline added, unlike the ciphertext line above.
  if (!writeOut(plain->utf8())) return failure("cannot write to standard output");
  return kSuccess;
}

int randomCommand(int argc, char** argv) {
  // No options besides -h; anything else starting with '-' is a usage error.
  auto args = parseArguments("random", argc, argv, {});
  if (!args) return kUsage;
  if (args->help) return printHelp(kRandomHelp);
  if (args->positional.size() != 1)
    return usageError("random", "N, the number of bytes, is needed");
  const std::string& n = args->positional[0];
  char* end = nullptr;
  // errno is reset so an out-of-range value (ERANGE) is caught. Empty input, trailing characters
  // such as "10k", and values outside 1..kMaxRandom are refused. strtol itself still accepts
  // leading blanks and a '+'.
  errno = 0;
  const long count = std::strtol(n.c_str(), &end, 10);
  if (end == n.c_str() || *end != '\0' || errno != 0 || count < 1 || count > kMaxRandom) {
    return usageError("random", "N must be a whole number from 1 to 1048576, not '" + n + "'");
  }
  // The range check keeps `count` within int32.
  Ref<NSData> bytes = NRRSA::generateRandomData(static_cast<std::int32_t>(count));
  if (!bytes) return failure("the system's random source failed");
  // The base64 of N bytes is 4·ceil(N/3) characters; the largest N, 1048576, prints 1398104.
  std::printf("%s\n", bytes->base64EncodedString()->UTF8String());
  return kSuccess;
}

}  // namespace

// Any name other than "hash" or "rsa" runs `nrx random`.
int cryptoCommand(const char* name, int argc, char** argv) {
  const std::string_view command = name;
  if (command == "hash") return hashCommand(argc, argv);
  if (command == "rsa") return rsaCommand(argc, argv);
  return randomCommand(argc, argv);
}
