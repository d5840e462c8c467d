// SPDX-License-Identifier: MIT
// `nrx hash`, `nrx rsa`, `nrx random`: the library's digests, RSA helper and random source from the
// command line.
//
//   nrx hash md5|sha1|sha256|siphash [FILE|-]    hex digest of the text in FILE (or standard input)
//   nrx rsa encrypt --key FILE [TEXT|-]          base64 ciphertext of TEXT (or standard input)
//   nrx rsa decrypt --key FILE [TEXT|-]          plaintext of the base64 ciphertext TEXT (or stdin)
//   nrx random N                                 base64 of N random bytes (1 <= N <= 1048576)
//
// The hashes are the library's text hashes: the input must be UTF-8 text without zero bytes, so
// that what is hashed is exactly the bytes given (siphash prints nrx_sipHash, keyed with
// kSipHashKey, as 16 hex digits). Key files hold the base64 of a DER SubjectPublicKeyInfo (encrypt)
// or PKCS#8 PrivateKeyInfo (decrypt); PEM armour lines ("-----BEGIN ...") are dropped before the
// library sees the key. Every failure prints one line to standard error and exits with status 1.
#include <NRFoundation/Crypto.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "tours.h"

namespace {

constexpr std::size_t kMaxInput = 16u << 20;  // what the tool reads from a file or standard input
constexpr long kMaxRandom = 1 << 20;

int fail(const char* command, const std::string& message) {
  std::fprintf(stderr, "nrx %s: %s\n", command, message.c_str());
  return 1;
}

// While it lives, the library's diagnostic lines (an RSA failure logs one) are kept instead of
// printed, so that a failure is reported as the tool's one line, with the library's detail in it.
class LibraryLog {
 public:
  LibraryLog() {
    nrx::platform::setNSLogSink([this](std::string_view line) {
      // "yyyy-MM-dd HH:mm:ss.SSS process[pid:tid] message": keep the message.
      const std::size_t head = line.find("] ");
      detail_ = std::string(head == std::string_view::npos ? line : line.substr(head + 2));
    });
  }
  ~LibraryLog() { nrx::platform::setNSLogSink(nullptr); }
  LibraryLog(const LibraryLog&) = delete;
  LibraryLog& operator=(const LibraryLog&) = delete;
  // " (detail)" with the last line the library logged, or nothing.
  std::string detail() const { return detail_.empty() ? std::string() : " (" + detail_ + ")"; }

 private:
  std::string detail_;
};

// Reads all of `path` ("-" or empty: standard input) into `out`, at most kMaxInput bytes.
bool readAll(const std::string& path, std::string* out, std::string* error) {
  const bool stdinput = path.empty() || path == "-";
  FILE* file = stdinput ? stdin : std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    *error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  char buffer[65536];
  std::size_t n;
  bool ok = true;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    if (out->size() + n > kMaxInput) {
      *error = (stdinput ? std::string("standard input") : path) + " is larger than 16 MiB";
      ok = false;
      break;
    }
    out->append(buffer, n);
  }
  if (ok && std::ferror(file)) {
    *error = "cannot read " + (stdinput ? std::string("standard input") : path);
    ok = false;
  }
  if (!stdinput) std::fclose(file);
  explicit_bzero(buffer, sizeof buffer);  // it may have held a key
  return ok;
}

int hashCommand(int argc, char** argv) {
  if (argc < 1 || argc > 2) {
    return fail("hash", "usage: nrx hash md5|sha1|sha256|siphash [FILE|-]");
  }
  const std::string_view algorithm = argv[0];
  std::string input, error;
  if (algorithm != "md5" && algorithm != "sha1" && algorithm != "sha256" &&
      algorithm != "siphash") {
    return fail("hash",
                "unknown algorithm '" + std::string(algorithm) + "' (md5, sha1, sha256, siphash)");
  }
  if (!readAll(argc == 2 ? argv[1] : "-", &input, &error)) return fail("hash", error);
  if (input.find('\0') != std::string::npos) {
    return fail("hash",
                "the input holds a zero byte; the library hashes text up to its first zero byte");
  }
  Ref<NSString> text = NSString::stringWithUTF8Bytes(input.data(), input.size());
  if (!text) return fail("hash", "the input is not UTF-8 text");
  if (algorithm == "siphash") {
    std::printf("%016llx\n", static_cast<unsigned long long>(nrx_sipHash(text)));
    return 0;
  }
  Ref<NSString> digest = algorithm == "md5"    ? nrx_md5HexDigest(text)
                         : algorithm == "sha1" ? nrx_sha1HexDigest(text)
                                               : nrx_sha256HexDigest(text);
  if (!digest) return fail("hash", std::string(algorithm) + " is not available from OpenSSL here");
  std::printf("%s\n", digest->UTF8String());
  return 0;
}

// The key text of a key file: its lines without PEM armour lines.
std::string keyText(const std::string& file) {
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

// Wipes a string that held key material (explicit_bzero is not optimised away).
struct Wipe {
  std::string& text;
  ~Wipe() { explicit_bzero(text.data(), text.size()); }
};

int rsaCommand(int argc, char** argv) {
  const char* usage = "usage: nrx rsa encrypt|decrypt --key FILE [TEXT|-]";
  if (argc < 1) return fail("rsa", usage);
  const std::string_view mode = argv[0];
  if (mode != "encrypt" && mode != "decrypt") return fail("rsa", usage);
  std::string keyPath, textArg;
  bool hasText = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--key") {
      if (i + 1 >= argc) return fail("rsa", "--key needs a file");
      keyPath = argv[++i];
    } else if (!hasText) {
      textArg = arg;
      hasText = true;
    } else {
      return fail("rsa", usage);
    }
  }
  if (keyPath.empty()) return fail("rsa", "--key FILE is required");

  std::string keyFile, input, error;
  Wipe wipeFile{keyFile};
  if (!readAll(keyPath, &keyFile, &error)) return fail("rsa", error);
  if (!hasText || textArg == "-") {
    if (!readAll("-", &input, &error)) return fail("rsa", error);
  } else {
    input = textArg;
  }
  std::string key = keyText(keyFile);
  Wipe wipeKey{key};

  if (mode == "encrypt") {
    LibraryLog library;
    Ref<NSString> cipher =
        NRRSA::encryptData(NSData::dataWithBytes(input.data(), input.size()), key);
    if (!cipher) {
      return fail("rsa", "encryption failed: " + keyPath +
                             " must hold an RSA public key (SubjectPublicKeyInfo, base64 or PEM)" +
                             library.detail());
    }
    std::printf("%s\n", cipher->UTF8String());
    return 0;
  }
  if (!NSData::initWithBase64EncodedString(input, NSDataBase64DecodingIgnoreUnknownCharacters)) {
    return fail("rsa", "the ciphertext is not base64 text");
  }
  LibraryLog library;
  Ref<NSString> plain = NRRSA::decryptString(input, key);
  if (!plain) {
    return fail("rsa",
                "decryption failed: wrong key, damaged ciphertext, or text that is not UTF-8 (" +
                    keyPath + " must hold an RSA private key, PKCS#8, base64 or PEM)" +
                    library.detail());
  }
  std::fwrite(plain->utf8().data(), 1, plain->utf8().size(), stdout);
  return 0;
}

int randomCommand(int argc, char** argv) {
  if (argc != 1) return fail("random", "usage: nrx random N");
  char* end = nullptr;
  errno = 0;
  const long count = std::strtol(argv[0], &end, 10);
  if (end == argv[0] || *end != '\0' || errno != 0 || count < 1 || count > kMaxRandom) {
    return fail("random", "N must be a whole number from 1 to 1048576");
  }
  Ref<NSData> bytes = NRRSA::generateRandomData(static_cast<std::int32_t>(count));
  if (!bytes) return fail("random", "the system's random source failed");
  std::printf("%s\n", bytes->base64EncodedString()->UTF8String());
  return 0;
}

}  // namespace

int cryptoCommand(const char* name, int argc, char** argv) {
  const std::string_view command = name;
  if (command == "hash") return hashCommand(argc, argv);
  if (command == "rsa") return rsaCommand(argc, argv);
  return randomCommand(argc, argv);
}
