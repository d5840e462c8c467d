// SPDX-License-Identifier: MIT
// Hashing and RSA side by side with OpenSSL 3 libcrypto, in one run:
//
//   Digest16K   nrx_md5/sha1/sha256HexDigest of a 16 KiB text vs EVP_Digest over the same bytes
//   (the
//               algorithm fetched once): the hex text and the string object are ours to pay for
//   DigestShort nrx_md5HexDigest of a 12-byte text vs EVP_Digest of its bytes
//   SipHash     siphash (64-bit output) vs OpenSSL's SIPHASH EVP_MAC (context made once, keyed and
//               run per message), at 16 bytes and at 4 KiB
//   RSAKeptKey  NRRSA::encryptString of 100 bytes with the same 2048-bit key text every call vs
//               EVP_PKEY_encrypt with a key parsed once (a fresh context per call, as a caller
//               would)
//   RSANewKey   the same with a different key every call (18 keys in turn, more than the library's
//               cache of parsed keys holds) vs parsing the DER key (d2i_PUBKEY) and encrypting
//
// The two sides of each pair run alternately, round after round, in processor time; the ratios of
// the medians (peer time / our time, above 1: we are faster) follow the table.
#include <NRFoundation/Crypto.h>
#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int kRounds = 5;
constexpr std::size_t kKeyCount = 18;

struct Fixture {
  Fixture() {
    text16k = std::string(16 * 1024, 'x');
    for (std::size_t i = 0; i < text16k.size(); ++i) text16k[i] = static_cast<char>('a' + i % 26);
    string16k = NSSTR(text16k);
    md5 = EVP_MD_fetch(nullptr, "MD5", nullptr);
    sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    mac = EVP_MAC_fetch(nullptr, "SIPHASH", nullptr);
    for (std::size_t i = 0; i < 4096; ++i) bytes4k.push_back(static_cast<unsigned char>(i * 7));
    for (std::size_t i = 0; i < kKeyCount; ++i) {
      EVP_PKEY* key = EVP_RSA_gen(2048);
      unsigned char* der = nullptr;
      const int n = i2d_PUBKEY(key, &der);
      spki.emplace_back(der, der + n);
      OPENSSL_free(der);
      publicTexts.emplace_back(NSData::dataWithBytes(spki.back().data(), spki.back().size())
                                   ->base64EncodedString()
                                   ->utf8());
      keys.push_back(key);
    }
  }
  std::string text16k;
  Ref<NSString> string16k;
  std::vector<unsigned char> bytes4k;
  const EVP_MD* md5;
  const EVP_MD* sha1;
  const EVP_MD* sha256;
  EVP_MAC* mac;
  std::vector<std::vector<unsigned char>> spki;
  std::vector<std::string> publicTexts;
  std::vector<EVP_PKEY*> keys;  // released with the process
};

Fixture& fixture() {
  static Fixture* const f = new Fixture();
  return *f;
}

const std::string kPlain100(100, 'p');
constexpr unsigned char kSipKey[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// ---- digests ------------------------------------------------------------------------------------

template <Ref<NSString> (*Digest)(NSStringArg)>
void BM_Digest16K_Nrx(benchmark::State& state) {
  const Ref<NSString>& text = fixture().string16k;
  for (auto _ : state) benchmark::DoNotOptimize(Digest(text));
  state.SetBytesProcessed(state.iterations() * 16 * 1024);
}

void digestPeer(benchmark::State& state, const EVP_MD* md, const std::string& bytes) {
  unsigned char out[EVP_MAX_MD_SIZE];
  for (auto _ : state) {
    EVP_Digest(bytes.data(), bytes.size(), out, nullptr, md, nullptr);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}

void BM_Digest16K_MD5_OpenSSL(benchmark::State& s) {
  digestPeer(s, fixture().md5, fixture().text16k);
}
void BM_Digest16K_SHA1_OpenSSL(benchmark::State& s) {
  digestPeer(s, fixture().sha1, fixture().text16k);
}
void BM_Digest16K_SHA256_OpenSSL(benchmark::State& s) {
  digestPeer(s, fixture().sha256, fixture().text16k);
}

const std::string kShortText = "hello, world";

void BM_DigestShort_MD5_Nrx(benchmark::State& state) {
  const Ref<NSString> text = NSSTR(kShortText);
  for (auto _ : state) benchmark::DoNotOptimize(nrx_md5HexDigest(text));
}
void BM_DigestShort_MD5_OpenSSL(benchmark::State& s) {
  digestPeer(s, fixture().md5, kShortText);
}

// ---- SipHash ------------------------------------------------------------------------------------

void BM_SipHash_Nrx(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  std::uint8_t out[8];
  for (auto _ : state) {
    siphash(fixture().bytes4k.data(), n, kSipKey, out, 8);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_SipHash_OpenSSL(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(fixture().mac);
  std::size_t size = 8;
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size),
                               OSSL_PARAM_construct_end()};
  unsigned char out[16];
  std::size_t outLength = 0;
  for (auto _ : state) {
    EVP_MAC_init(ctx, kSipKey, sizeof kSipKey, params);
    EVP_MAC_update(ctx, fixture().bytes4k.data(), n);
    EVP_MAC_final(ctx, out, &outLength, sizeof out);
    benchmark::DoNotOptimize(out);
  }
  EVP_MAC_CTX_free(ctx);
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// ---- RSA ----------------------------------------------------------------------------------------

void BM_RSAKeptKey_Nrx(benchmark::State& state) {
  const std::string& key = fixture().publicTexts[0];
  for (auto _ : state) benchmark::DoNotOptimize(NRRSA::encryptString(kPlain100, key));
}

void encryptWith(EVP_PKEY* key) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
  unsigned char out[512];
  std::size_t outLength = sizeof out;
  EVP_PKEY_encrypt_init(ctx);
  EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
  EVP_PKEY_encrypt(ctx, out, &outLength, reinterpret_cast<const unsigned char*>(kPlain100.data()),
                   kPlain100.size());
  benchmark::DoNotOptimize(out);
  EVP_PKEY_CTX_free(ctx);
}

void BM_RSAKeptKey_OpenSSL(benchmark::State& state) {
  EVP_PKEY* key = fixture().keys[0];
  for (auto _ : state) encryptWith(key);
}

void BM_RSANewKey_Nrx(benchmark::State& state) {
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(NRRSA::encryptString(kPlain100, fixture().publicTexts[i]));
    i = (i + 1) % kKeyCount;
  }
}

void BM_RSANewKey_OpenSSL(benchmark::State& state) {
  std::size_t i = 0;
  for (auto _ : state) {
    const unsigned char* p = fixture().spki[i].data();
    EVP_PKEY* key = d2i_PUBKEY(nullptr, &p, static_cast<long>(fixture().spki[i].size()));
    encryptWith(key);
    EVP_PKEY_free(key);
    i = (i + 1) % kKeyCount;
  }
}

// ---- registration and ratios --------------------------------------------------------------------

// Collects the processor time per iteration of every run, by name, for the medians.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) times_[run.benchmark_name()].push_back(run.GetAdjustedCPUTime());
    ConsoleReporter::ReportRuns(runs);
  }

  double median(const std::string& name) const {
    auto it = times_.find(name);
    if (it == times_.end() || it->second.empty()) return -1;
    std::vector<double> v = it->second;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  }

  void printRatio(const char* what, const std::string& ours, const std::string& peer,
                  const char* goal) const {
    const double a = median(ours), b = median(peer);
    if (a <= 0 || b <= 0) return;
    std::printf("  %-48s %6.2f   (%s)\n", what, b / a, goal);
  }

 private:
  std::map<std::string, std::vector<double>> times_;
};

void registerRound() {
  using benchmark::RegisterBenchmark;
  RegisterBenchmark("Digest16K_MD5/Nrx", BM_Digest16K_Nrx<nrx_md5HexDigest>);
  RegisterBenchmark("Digest16K_MD5/OpenSSL", BM_Digest16K_MD5_OpenSSL);
  RegisterBenchmark("Digest16K_SHA1/Nrx", BM_Digest16K_Nrx<nrx_sha1HexDigest>);
  RegisterBenchmark("Digest16K_SHA1/OpenSSL", BM_Digest16K_SHA1_OpenSSL);
  RegisterBenchmark("Digest16K_SHA256/Nrx", BM_Digest16K_Nrx<nrx_sha256HexDigest>);
  RegisterBenchmark("Digest16K_SHA256/OpenSSL", BM_Digest16K_SHA256_OpenSSL);
  RegisterBenchmark("DigestShort_MD5/Nrx", BM_DigestShort_MD5_Nrx);
  RegisterBenchmark("DigestShort_MD5/OpenSSL", BM_DigestShort_MD5_OpenSSL);
  for (int n : {16, 4096}) {
    RegisterBenchmark("SipHash/Nrx", BM_SipHash_Nrx)->Arg(n);
    RegisterBenchmark("SipHash/OpenSSL", BM_SipHash_OpenSSL)->Arg(n);
  }
  RegisterBenchmark("RSAKeptKey/Nrx", BM_RSAKeptKey_Nrx)->Unit(benchmark::kMicrosecond);
  RegisterBenchmark("RSAKeptKey/OpenSSL", BM_RSAKeptKey_OpenSSL)->Unit(benchmark::kMicrosecond);
  RegisterBenchmark("RSANewKey/Nrx", BM_RSANewKey_Nrx)->Unit(benchmark::kMicrosecond);
  RegisterBenchmark("RSANewKey/OpenSSL", BM_RSANewKey_OpenSSL)->Unit(benchmark::kMicrosecond);
}

}  // namespace

int main(int argc, char** argv) {
  fixture();  // keys are made before any timing starts
  for (int round = 0; round < kRounds; ++round) registerRound();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf(
      "\nRatios of medians over %d alternating rounds (peer time / our time; above 1: we are "
      "faster):\n",
      kRounds);
  struct Pair {
    const char* what;
    const char* ours;
    const char* peer;
    const char* goal;
  };
  const Pair pairs[] = {
      {"MD5 hex digest of 16 KiB vs EVP_Digest", "Digest16K_MD5/Nrx", "Digest16K_MD5/OpenSSL",
       "goal >= 0.95"},
      {"SHA-1 hex digest of 16 KiB vs EVP_Digest", "Digest16K_SHA1/Nrx", "Digest16K_SHA1/OpenSSL",
       "goal >= 0.95"},
      {"SHA-256 hex digest of 16 KiB vs EVP_Digest", "Digest16K_SHA256/Nrx",
       "Digest16K_SHA256/OpenSSL", "goal >= 0.95"},
      {"MD5 hex digest of 12 bytes vs EVP_Digest", "DigestShort_MD5/Nrx", "DigestShort_MD5/OpenSSL",
       "goal >= 0.5"},
      {"siphash of 16 bytes vs EVP_MAC SIPHASH", "SipHash/Nrx/16", "SipHash/OpenSSL/16",
       "goal >= 2.0"},
      {"siphash of 4 KiB vs EVP_MAC SIPHASH", "SipHash/Nrx/4096", "SipHash/OpenSSL/4096",
       "goal >= 1.0"},
      {"encryptString, kept key vs EVP_PKEY_encrypt", "RSAKeptKey/Nrx", "RSAKeptKey/OpenSSL",
       "goal >= 0.8"},
      {"encryptString, new key vs d2i_PUBKEY + encrypt", "RSANewKey/Nrx", "RSANewKey/OpenSSL",
       "goal >= 0.8"},
  };
  for (const Pair& pair : pairs) reporter.printRatio(pair.what, pair.ours, pair.peer, pair.goal);
  return 0;
}
