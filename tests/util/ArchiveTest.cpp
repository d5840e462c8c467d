// SPDX-License-Identifier: MIT
#include <NRFoundation/NRFoundation.h>
#include <gtest/gtest.h>
#include <plist/plist.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "UtilTestSupport.h"
#include "containers/Reports.h"

using utiltest::text;

namespace {

class ArchiveTest : public nrx::test::ReportsTest {
 protected:
  void SetUp() override {
    ReportsTest::SetUp();
    dir_ = std::filesystem::temp_directory_path() /
           ("nrx-archive-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    std::filesystem::remove_all(dir_);
    ReportsTest::TearDown();
  }
  std::string path(const char* name) const { return (dir_ / name).string(); }

  std::filesystem::path dir_;
};

// A host class archived through a registered coding.
class Pet : public NSObject {
  NRX_OBJECT(Pet, NSObject)

 public:
  Pet(Ref<NSString> name, std::int64_t legs, Ref<NSObject> friendObject)
      : name(std::move(name)), legs(legs), friendObject(std::move(friendObject)) {}
  Ref<NSString> name;
  std::int64_t legs;
  Ref<NSObject> friendObject;
};

void registerPet() {
  nrx::registerArchiveCoding(
      "Pet",
      [](const Ref<NSObject>& object) -> Ref<NSDictionary> {
        auto pet = nrx_cast<Pet>(object);
        auto values = NSMutableDictionary::dictionary();
        values->setObject(pet->name, "name");
        values->setObject(NSNUM(pet->legs), "legs");
        if (pet->friendObject) values->setObject(pet->friendObject, "friend");
        return values;
      },
      [](const Ref<NSDictionary>& values) -> Ref<NSObject> {
        auto name = nrx_stringForKey(values, "name");
        if (!name || !nrx_isNumberForKey(values, "legs")) return nullptr;
        return std::make_shared<Pet>(name, nrx_integerForKey(values, "legs"),
                                     values->objectForKey("friend"));
      });
}

Ref<NSObject> roundTrip(const Ref<NSObject>& object) {
  nrx::Result<Ref<NSData>> data = nrx::archivedDataWithRootObject(object);
  EXPECT_TRUE(data) << text(data.error());
  if (!data) return nullptr;
  nrx::Result<Ref<NSObject>> back = nrx::unarchivedObjectWithData(*data);
  EXPECT_TRUE(back) << text(back.error());
  return back.valueOr(nullptr);
}

// Builds a binary property list in the keyed-archive layout from `objects` (taken over) and a root
// UID (none: "$top" holds no "root"), so that tests can make archives the archiver never would.
Ref<NSData> craft(const std::vector<plist_t>& objects, std::optional<std::uint64_t> rootUid) {
  plist_t archive = plist_new_dict();
  plist_t array = plist_new_array();
  for (plist_t node : objects) plist_array_append_item(array, node);
  plist_dict_set_item(archive, "$archiver", plist_new_string("NSKeyedArchiver"));
  plist_dict_set_item(archive, "$objects", array);
  plist_t top = plist_new_dict();
  if (rootUid) plist_dict_set_item(top, "root", plist_new_uid(*rootUid));
  plist_dict_set_item(archive, "$top", top);
  plist_dict_set_item(archive, "$version", plist_new_uint(100000));
  char* bytes = nullptr;
  uint32_t length = 0;
  plist_to_bin(archive, &bytes, &length);
  Ref<NSData> data = NSData::dataWithBytes(bytes, length);
  plist_to_bin_free(bytes);
  plist_free(archive);
  return data;
}

plist_t classRecord(const char* name) {
  plist_t record = plist_new_dict();
  plist_t classes = plist_new_array();
  plist_array_append_item(classes, plist_new_string(name));
  plist_array_append_item(classes, plist_new_string("NSObject"));
  plist_dict_set_item(record, "$classes", classes);
  plist_dict_set_item(record, "$classname", plist_new_string(name));
  return record;
}

plist_t arrayOf(std::uint64_t classUid, std::vector<std::uint64_t> uids) {
  plist_t node = plist_new_dict();
  plist_t items = plist_new_array();
  for (auto uid : uids) plist_array_append_item(items, plist_new_uid(uid));
  plist_dict_set_item(node, "NS.objects", items);
  plist_dict_set_item(node, "$class", plist_new_uid(classUid));
  return node;
}

bool havePython() {
  return std::system("python3 -c 'import plistlib' >/dev/null 2>&1") == 0;
}

}  // namespace

TEST(Errors, Factories) {
  const auto under = NSError::errorWithDomain("U", 1);
  const auto plain = nrx_errorWithDomain("D", 7, "m");
  EXPECT_EQ(text(plain->domain()), "D");
  EXPECT_EQ(plain->code(), 7);
  ASSERT_EQ(plain->userInfo()->count(), 1u);
  EXPECT_EQ(text(plain->userInfo()->objectForKey(NSLocalizedDescriptionKey)), "m");

  const auto wrapped = nrx_errorWithDomain("D", -3, "m", under);
  EXPECT_EQ(wrapped->userInfo()->count(), 2u);
  EXPECT_EQ(wrapped->underlyingError(), under);

  const auto noMessage = nrx_errorWithDomain("D", 7, nullptr, under);
  EXPECT_FALSE(noMessage->userInfo());

  // Copying with a new underlying error replaces the old one and keeps everything else.
  const auto source = NSError::errorWithDomain(
      "S", 9,
      NSDictionary::dictionaryWithKeysAndObjects({{"extra", 1}, {NSUnderlyingErrorKey, under}}));
  const auto second = NSError::errorWithDomain("V", 2);
  const auto copy = nrx_errorWithError(source, second);
  EXPECT_EQ(text(copy->domain()), "S");
  EXPECT_EQ(copy->code(), 9);
  EXPECT_EQ(copy->underlyingError(), second);
  EXPECT_EQ(text(copy->userInfo()->objectForKey("extra")), "1");
  EXPECT_EQ(source->underlyingError(), under) << "the given error is not changed";
  EXPECT_EQ(nrx_errorWithError(NSError::errorWithDomain("S", 1), nullptr)->userInfo()->count(), 0u);
}

TEST_F(ArchiveTest, ErrorWithAbsentErrorIsAWeakFailure) {
  EXPECT_FALSE(nrx_errorWithError(nullptr, NSError::errorWithDomain("V", 2)));
  EXPECT_EQ(takeReports(), std::vector<std::string>{"[NRX] `error` is false."});
}

TEST_F(ArchiveTest, RoundTripKeepsValuesKindsAndSharing) {
  const auto shared = NSMutableString::stringWithString("shared");
  const auto leaf = NSArray::arrayWithObjects(1, "x");
  // Text with lone surrogates has no UTF-8 form; the archive keeps its UTF-16 units.
  const char16_t lone[] = {u'a', 0xdc89, u'z', 0xd800};
  const auto loneText = NSString::stringWithCharacters(lone, 4);
  const char16_t loneAndNul[] = {0xdfe2, 0, u'b'};
  const auto graph = NSMutableDictionary::dictionaryWithKeysAndObjects({
      {"ints", NSArray::arrayWithObjects(NSNUM(-1), NSNUM(INT64_MAX), NSNUM(INT64_MIN), NSNUM(0))},
      {"reals", NSArray::arrayWithObjects(0.1, -0.0, 1e300, NSNUM(2.5f))},
      {"bools", NSArray::arrayWithObjects(true, false)},
      {"text",
       NSArray::arrayWithObjects("", "ascii", "\u00e9\u4e2d\U0001F600", std::string("a\0b", 3),
                                 loneText, NSMutableString::stringWithString(loneText),
                                 NSString::stringWithCharacters(loneAndNul, 3))},
      {"shared", NSArray::arrayWithObjects(shared, shared, leaf, leaf)},
      {"data", NSData::dataWithBytes("\x00\x01\xff", 3)},
      {"mdata", NSMutableData::dataWithBytes("ab", 2)},
      {"date", NSDate::dateWithTimeIntervalSince1970(1.5e9 + 0.25)},
      {"null", NSNull::null()},
      {"decimals",
       NSArray::arrayWithObjects(
           NSDecimalNumber::decimalNumberWithString("-1234567890123456789012345.678"),
           NSDecimalNumber::decimalNumberWithString("0"), NSDecimalNumber::notANumber())},
      {"error", nrx_errorWithDomain("D", 5, "message")},
      {"geometry", NSArray::arrayWithObjects(NSValue::valueWithCGPoint(CGPointMake(1.5, -2)),
                                             NSValue::valueWithCGRect(CGRectMake(1, 2, 3, 4)),
                                             NSValue::valueWithCGSize(CGSize{5, 6}),
                                             NSValue::valueWithRange(NSMakeRange(7, 8)))},
      {NSNUM(42), "a number key"},
      {"marray", NSMutableArray::arrayWithObjects(NSMutableDictionary::dictionary())},
  });
  const auto back = nrx_cast<NSDictionary>(roundTrip(graph));
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->isEqual(graph)) << text(back);
  EXPECT_TRUE(back->isMemberOfClass(NSMutableDictionary::class_()));
  auto marray = nrx_cast<NSArray>(back->objectForKey("marray"));
  EXPECT_TRUE(marray->isMemberOfClass(NSMutableArray::class_()));
  EXPECT_TRUE(marray->firstObject()->isMemberOfClass(NSMutableDictionary::class_()));
  EXPECT_TRUE(back->objectForKey("mdata")->isMemberOfClass(NSMutableData::class_()));
  EXPECT_TRUE(nrx_cast<NSArray>(back->objectForKey("ints"))->isMemberOfClass(NSArray::class_()));
  // Objects written once come back as one object.
  auto sharedBack = nrx_cast<NSArray>(back->objectForKey("shared"));
  EXPECT_EQ(sharedBack->objectAtIndex(0), sharedBack->objectAtIndex(1));
  EXPECT_TRUE(sharedBack->objectAtIndex(0)->isMemberOfClass(NSMutableString::class_()));
  EXPECT_EQ(sharedBack->objectAtIndex(2), sharedBack->objectAtIndex(3));
  auto decimals = nrx_cast<NSArray>(back->objectForKey("decimals"));
  EXPECT_EQ(text(decimals->objectAtIndex(0)), "-1234567890123456789012345.678");
  EXPECT_TRUE(nrx_cast<NSDecimalNumber>(decimals->objectAtIndex(2))->isNaN());
  EXPECT_EQ(back->objectForKey("null"), NSNull::null());
  // The root may be absent.
  EXPECT_FALSE(roundTrip(nullptr));
  // A bare value at the root.
  EXPECT_EQ(text(roundTrip(NSSTR("root"))), "root");
}

TEST_F(ArchiveTest, HostClassesThroughRegisteredCodings) {
  registerPet();
  auto friendPet = std::make_shared<Pet>(NSSTR("Rex"), 4, nullptr);
  auto pets =
      NSArray::arrayWithObjects(std::make_shared<Pet>(NSSTR("Tweety"), 2, friendPet), friendPet);
  ASSERT_TRUE(nrx_archiveRootObject(pets, path("pets.archive")));
  auto back = nrx_cast<NSArray>(nrx_unarchiveObjectWithFile(path("pets.archive")));
  ASSERT_TRUE(back);
  auto first = nrx_cast<Pet>(back->objectAtIndex(0));
  ASSERT_TRUE(first);
  EXPECT_EQ(text(first->name), "Tweety");
  EXPECT_EQ(first->legs, 2);
  EXPECT_EQ(first->friendObject, back->objectAtIndex(1)) << "the shared friend is one object";
  EXPECT_TRUE(takeReports().empty());
}

TEST_F(ArchiveTest, ArchivingFailures) {
  // An object of a class that nobody can encode: code 0, no file, one report.
  Ref<NSError> error;
  EXPECT_FALSE(
      nrx_archiveRootObject(NSArray::arrayWithObjects(NSObject::make()), path("a"), &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(text(error->domain()), kNRXNSKeyedArchiverDomain);
  EXPECT_EQ(error->code(), 0);
  EXPECT_FALSE(std::filesystem::exists(path("a")));
  auto reports = takeReports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_TRUE(reports[0].starts_with("Archive object failed with error: ")) << reports[0];

  // A mutable collection that holds itself is written with a reference to itself, and reads back
  // as a collection holding itself.
  auto loop = NSMutableArray::array();
  loop->addObject(loop);
  auto loopBack = nrx_cast<NSMutableArray>(roundTrip(loop));
  ASSERT_TRUE(loopBack);
  EXPECT_EQ(loopBack->objectAtIndex(0).get(), loopBack.get());
  loopBack->removeAllObjects();
  loop->removeAllObjects();

  // A folder that does not exist: the file system's error.
  error = nullptr;
  EXPECT_FALSE(nrx_archiveRootObject(NSSTR("x"), path("missing/a"), &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(text(error->domain()), NSPOSIXErrorDomain);
  EXPECT_EQ(takeReports().size(), 1u);
  // Without an error place nothing is stored and the report is still made.
  EXPECT_FALSE(nrx_archiveRootObject(NSObject::make(), path("b")));
  EXPECT_EQ(takeReports().size(), 1u);
}

TEST_F(ArchiveTest, UnarchivingEmptyAndForeignBytes) {
  Ref<NSError> error;
  EXPECT_FALSE(nrx_unarchiveObjectWithData(NSData::data(), &error));
  EXPECT_EQ(text(error->domain()), kNRXNSKeyedUnarchiverDomain);
  EXPECT_EQ(error->code(), 1);
  EXPECT_EQ(text(error->localizedDescription()), "data is empty");
  EXPECT_FALSE(nrx_unarchiveObjectWithData(nullptr, &error));
  EXPECT_FALSE(nrx_unarchiveObjectWithFile(path("none"), &error));
  EXPECT_EQ(error->code(), 1);
  EXPECT_TRUE(takeReports().empty()) << "empty input is not reported";

  error = nullptr;
  std::mt19937 random(7);
  std::vector<std::uint8_t> noise(256);
  for (auto& byte : noise) byte = static_cast<std::uint8_t>(random());
  EXPECT_FALSE(nrx_unarchiveObjectWithData(NSData::dataWithVector(noise), &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(text(error->domain()), NSCocoaErrorDomain);
  EXPECT_EQ(error->code(), 4864);
  auto reports = takeReports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_TRUE(reports[0].starts_with("Unarchive data failed with error: ")) << reports[0];
}

TEST_F(ArchiveTest, HostileGraphsAreErrorsWithReasons) {
  registerPet();
  struct Row {
    const char* name;
    std::vector<plist_t> objects;
    std::uint64_t root;
    const char* reason;  // a part of the message
  };
  std::vector<Row> rows;
  rows.push_back({"cycle",
                  {plist_new_string("$null"), arrayOf(2, {1}), classRecord("NSArray")},
                  1,
                  "refers to itself"});
  rows.push_back({"uid beyond $objects",
                  {plist_new_string("$null"), arrayOf(2, {99}), classRecord("NSArray")},
                  1,
                  "beyond"});
  rows.push_back({"root beyond $objects", {plist_new_string("$null")}, 5, "beyond"});
  rows.push_back({"unknown class",
                  {plist_new_string("$null"), arrayOf(2, {}), classRecord("NSSecretThing")},
                  1,
                  "NSSecretThing"});
  plist_t wrongType = plist_new_dict();
  plist_dict_set_item(wrongType, "NS.objects", plist_new_string("not an array"));
  plist_dict_set_item(wrongType, "$class", plist_new_uid(2));
  rows.push_back({"wrong type under a key",
                  {plist_new_string("$null"), wrongType, classRecord("NSArray")},
                  1,
                  "NS.objects is not an array"});
  plist_t badPet = plist_new_dict();
  plist_dict_set_item(badPet, "legs", plist_new_uid(3));
  plist_dict_set_item(badPet, "$class", plist_new_uid(2));
  rows.push_back({"host values that do not fit",
                  {plist_new_string("$null"), badPet, classRecord("Pet"), plist_new_string("four")},
                  1,
                  "class Pet"});
  // A mutable array that holds itself, read as the key of a dictionary that then fails: the
  // partial graph is freed (LeakSanitizer sees the cycle otherwise).
  plist_t uneven = plist_new_dict();
  plist_t unevenKeys = plist_new_array();
  plist_array_append_item(unevenKeys, plist_new_uid(2));
  plist_dict_set_item(uneven, "NS.keys", unevenKeys);
  plist_dict_set_item(uneven, "NS.objects", plist_new_array());
  plist_dict_set_item(uneven, "$class", plist_new_uid(4));
  rows.push_back({"cycle left by a failure",
                  {plist_new_string("$null"), uneven, arrayOf(3, {2}),
                   classRecord("NSMutableArray"), classRecord("NSDictionary")},
                  1,
                  "different counts"});
  // A chain of arrays nested far deeper than allowed.
  std::vector<plist_t> chain = {plist_new_string("$null"), classRecord("NSArray")};
  for (std::uint64_t i = 0; i < 2000; ++i) chain.push_back(arrayOf(1, {i + 3}));
  chain.push_back(arrayOf(1, {}));
  rows.push_back({"deep chain", chain, 2, "nests too deeply"});

  for (Row& row : rows) {
    SCOPED_TRACE(row.name);
    Ref<NSError> error;
    EXPECT_FALSE(nrx_unarchiveObjectWithData(craft(row.objects, row.root), &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(text(error->domain()), kNRXNSKeyedUnarchiverDomain);
    EXPECT_EQ(error->code(), 2);
    EXPECT_NE(text(error->localizedDescription()).find(row.reason), std::string::npos)
        << text(error->localizedDescription());
    EXPECT_EQ(takeReports().size(), 1u);
  }
}

// An archive without a root object reads as a success with no object, told apart from a failure,
// which always carries its error. The platform-form operation answers absent for both; only a
// failure stores an error there. Neither nrx:: function reports anything.
TEST_F(ArchiveTest, AnAbsentRootIsASuccessWithNoObject) {
  struct Row {
    const char* name;
    Ref<NSData> data;
  };
  const Row absent[] = {
      {"no root in $top", craft({plist_new_string("$null")}, std::nullopt)},
      {"root UID 0", craft({plist_new_string("$null")}, 0)},
      {"archived absent", nrx::archivedDataWithRootObject(nullptr).value()},
  };
  for (const Row& row : absent) {
    SCOPED_TRACE(row.name);
    const nrx::Result<Ref<NSObject>> read = nrx::unarchivedObjectWithData(row.data);
    ASSERT_TRUE(read) << text(read.error());
    EXPECT_FALSE(read.error());
    EXPECT_FALSE(read.value());
    Ref<NSError> error;
    EXPECT_FALSE(nrx_unarchiveObjectWithData(row.data, &error));
    EXPECT_FALSE(error) << text(error);
  }
  EXPECT_TRUE(takeReports().empty());

  const Row failing[] = {
      {"empty", NSData::data()},
      {"absent", nullptr},
      {"not a property list", NSData::dataWithBytes("nope", 4)},
      {"root beyond $objects", craft({plist_new_string("$null")}, 5)},
  };
  for (const Row& row : failing) {
    SCOPED_TRACE(row.name);
    const nrx::Result<Ref<NSObject>> read = nrx::unarchivedObjectWithData(row.data);
    ASSERT_FALSE(read);
    ASSERT_TRUE(read.error());
    EXPECT_EQ(text(read.valueOr(NSSTR("fallback"))), "fallback");
    EXPECT_THROW((void)read.value(), NSException);
  }
  EXPECT_TRUE(takeReports().empty());
  // A failure always carries an error.
  EXPECT_THROW((void)nrx::Result<Ref<NSObject>>(nrx::Failure{nullptr}), NSException);
}

TEST_F(ArchiveTest, TruncatedAndBitFlippedArchivesNeverCrash) {
  const auto graph = NSDictionary::dictionaryWithKeysAndObjects(
      {{"list", NSArray::arrayWithObjects(1, 2.5, "three", NSNull::null())},
       {"date", NSDate::dateWithTimeIntervalSince1970(0)},
       {"nested",
        NSDictionary::dictionaryWithKeysAndObjects({{"k", NSData::dataWithBytes("xyz", 3)}})}});
  const Ref<NSData> data = nrx::archivedDataWithRootObject(graph).value();
  const auto bytes = std::vector<std::uint8_t>(data->span().begin(), data->span().end());
  int refused = 0;
  for (std::size_t length = 1; length < bytes.size(); ++length) {
    auto cut = std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + length);
    if (!nrx::unarchivedObjectWithData(NSData::dataWithVector(cut))) ++refused;
  }
  EXPECT_EQ(refused, static_cast<int>(bytes.size()) - 1) << "every truncation is refused";
  // A flipped bit may still leave a readable archive (a changed number or letter, a root key that
  // no longer says "root"); what matters is that each one is read or refused, under the sanitizers
  // too, and that damage to the structure is refused.
  int flipsRefused = 0;
  for (std::size_t bit = 0; bit < bytes.size() * 8; ++bit) {
    auto flipped = bytes;
    flipped[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    if (!nrx::unarchivedObjectWithData(NSData::dataWithVector(flipped))) ++flipsRefused;
  }
  EXPECT_GT(flipsRefused, 0);
}

TEST_F(ArchiveTest, PythonPlistlibReadsOurLayoutAndWritesOneWeRead) {
  if (!havePython()) GTEST_SKIP() << "python3 with plistlib is not installed";
  const auto shared = NSSTR("twice");
  const auto graph = NSDictionary::dictionaryWithKeysAndObjects(
      {{"a", NSArray::arrayWithObjects(shared, shared, 7, 2.5, true)}, {"n", NSNull::null()}});
  ASSERT_TRUE(nrx_archiveRootObject(graph, path("ours.archive")));
  const std::string script = R"PY(
import plistlib, sys
from plistlib import UID
with open(sys.argv[1], 'rb') as f:
    head = f.read(8)
    f.seek(0)
    p = plistlib.load(f)
assert head == b'bplist00', head
assert p['$archiver'] == 'NSKeyedArchiver' and p['$version'] == 100000, p
objs = p['$objects']
assert objs[0] == '$null'
root = objs[p['$top']['root'].data]
cls = objs[root['$class'].data]
assert cls['$classname'] == 'NSDictionary' and cls['$classes'] == ['NSDictionary', 'NSObject'], cls
keys = [objs[u.data] for u in root['NS.keys']]
vals = dict(zip(keys, [objs[u.data] for u in root['NS.objects']]))
arr = vals['a']
assert objs[arr['$class'].data]['$classes'] == ['NSArray', 'NSObject']
uids = arr['NS.objects']
assert all(isinstance(u, UID) for u in uids)
assert uids[0] == uids[1], uids
assert [objs[u.data] for u in uids] == ['twice', 'twice', 7, 2.5, True]
assert objs[vals['n']['$class'].data]['$classname'] == 'NSNull'
# An archive in the same layout, written by plistlib: a mutable array of a string, a date and data.
out = {'$archiver': 'NSKeyedArchiver', '$version': 100000, '$top': {'root': UID(1)},
       '$objects': ['$null', {'NS.objects': [UID(2), UID(3), UID(5), UID(2)], '$class': UID(6)},
                    'caf\u00e9', {'NS.time': 0.5, '$class': UID(4)},
                    {'$classname': 'NSDate', '$classes': ['NSDate', 'NSObject']}, b'\x00\x01',
                    {'$classname': 'NSMutableArray', '$classes': ['NSMutableArray', 'NSArray', 'NSObject']}]}
with open(sys.argv[2], 'wb') as f:
    plistlib.dump(out, f, fmt=plistlib.FMT_BINARY)
)PY";
  { std::ofstream(path("check.py")) << script; }
  const std::string command = "python3 '" + path("check.py") + "' '" + path("ours.archive") +
                              "' '" + path("theirs.archive") + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << "plistlib refused our layout";
  Ref<NSError> error;
  auto theirs = nrx_cast<NSArray>(nrx_unarchiveObjectWithFile(path("theirs.archive"), &error));
  ASSERT_TRUE(theirs) << text(error);
  EXPECT_TRUE(theirs->isMemberOfClass(NSMutableArray::class_()));
  ASSERT_EQ(theirs->count(), 4u);
  EXPECT_EQ(text(theirs->objectAtIndex(0)), "caf\u00e9");
  EXPECT_EQ(theirs->objectAtIndex(0), theirs->objectAtIndex(3));
  EXPECT_EQ(nrx_cast<NSDate>(theirs->objectAtIndex(1))->timeIntervalSinceReferenceDate(), 0.5);
  EXPECT_TRUE(theirs->objectAtIndex(2)->isEqual(NSData::dataWithBytes("\x00\x01", 2)));
}

// A 344-byte binary property list whose arrays each reference the next one twice, 60 levels deep:
// expanded into a tree it would be 2^60 nodes. It is not a keyed archive, and is refused as such
// at once, without expanding anything.
TEST_F(ArchiveTest, SharedReferencesInThePropertyListAreNotExpanded) {
  const Ref<NSData> bomb = NSData::initWithBase64EncodedString(
      "YnBsaXN0MDCiAQGiAgKiAwOiBASiBQWiBgaiBweiCAiiCQmiCgqiCwuiDAyiDQ2iDg6iDw+iEBCiERGiEhKiExOiFBSi"
      "FRWiFhaiFxeiGBiiGRmiGhqiGxuiHByiHR2iHh6iHx+iICCiISGiIiKiIyOiJCSiJSWiJiaiJyeiKCiiKSmiKiqiKyui"
      "LCyiLS2iLi6iLy+iMDCiMTGiMjKiMzOiNDSiNTWiNjaiNzeiODiiOTmiOjqiOzuiPDxRegAIAAsADgARABQAFwAaAB0A"
      "IAAjACYAKQAsAC8AMgA1ADgAOwA+AEEARABHAEoATQBQAFMAVgBZAFwAXwBiAGUAaABrAG4AcQB0AHcAegB9AIAAgwCG"
      "AIkAjACPAJIAlQCYAJsAngChAKQApwCqAK0AsACzALYAuQC8AAAAAAAAAgEAAAAAAAAAPQAAAAAAAAAAAAAAAAAAAL4"
      "=");
  ASSERT_TRUE(bomb);
  ASSERT_EQ(bomb->length(), 344u);
  const nrx::Result<Ref<NSObject>> read = nrx::unarchivedObjectWithData(bomb);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error()->code(), 4864);
}

// A keyed archive whose arrays each hold the next array twice: the graph is read with each object
// once (the result shares them, as the archive does), and its description and the tool's dump
// list a shared collection once and refer to it after, instead of a text exponential in the
// archive's size.
TEST_F(ArchiveTest, SharedObjectsReadAsAGraphAndPrintOnce) {
  constexpr int kLevels = 16;
  Ref<NSArray> level = NSArray::arrayWithObjects("leaf");
  for (int i = 0; i < kLevels; ++i) level = NSArray::arrayWithObjects(level, level);
  Ref<NSData> data = nrx::archivedDataWithRootObject(level).value();
  EXPECT_LT(data->length(), 2000u);
  auto back = nrx_cast<NSArray>(nrx::unarchivedObjectWithData(data).value());
  ASSERT_TRUE(back);
  for (Ref<NSArray> a = back; a->count() == 2; a = nrx_cast<NSArray>(a->objectAtIndex(0))) {
    ASSERT_EQ(a->objectAtIndex(0).get(), a->objectAtIndex(1).get());
  }
  EXPECT_TRUE(back->isEqual(level));
  const std::string listing = text(back->description());
  EXPECT_LT(listing.size(), 20000u);
  EXPECT_NE(listing.find("<NSArray: 0x"), std::string::npos);
  EXPECT_NE(listing.find("leaf"), std::string::npos);
#ifdef NRX_TOOL_PATH
  const std::string file = path("shared.archive");
  ASSERT_TRUE(nrx::platform::writeDataToFile(data, file, true, nullptr));
  const std::string command = std::string(NRX_TOOL_PATH) + " archive dump " + file;
  std::FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_TRUE(pipe);
  std::string dump;
  char buffer[4096];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
    dump.append(buffer, got);
  }
  EXPECT_EQ(::pclose(pipe), 0);
  EXPECT_LT(dump.size(), 50000u);
  EXPECT_NE(dump.find("\"$ref\" : 1"), std::string::npos) << dump.substr(0, 2000);
  EXPECT_NE(dump.find("\"$id\" : 1"), std::string::npos);
#endif
}

// Reading an archive file has the read bound of dataWithContentsOfFile: a device that never ends
// is refused with code 1 and the file system's reason underneath, not read until memory runs out.
TEST_F(ArchiveTest, UnboundedFilesAreRefused) {
  nrx::platform::setMaxFileReadLength(1 << 20);
  Ref<NSError> error;
  EXPECT_FALSE(nrx_unarchiveObjectWithFile("/dev/zero", &error));
  nrx::platform::setMaxFileReadLength(nrx::platform::kDefaultMaxFileReadLength);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), 1);
  auto underlying = nrx_cast<NSError>(error->userInfo()->objectForKey(NSUnderlyingErrorKey));
  ASSERT_TRUE(underlying);
  EXPECT_EQ(underlying->code(), EFBIG);
  EXPECT_TRUE(takeReports().empty());
#ifdef NRX_TOOL_PATH
  // The tool's readers refuse it too, and say why.
  for (const char* command : {" json validate /dev/zero", " archive dump /dev/zero"}) {
    const std::string line = std::string(NRX_TOOL_PATH) + command + " 2>&1";
    std::FILE* pipe = ::popen(line.c_str(), "r");
    ASSERT_TRUE(pipe);
    std::string output;
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
      output.append(buffer, got);
    }
    EXPECT_EQ(WEXITSTATUS(::pclose(pipe)), 1) << command;
    EXPECT_NE(output.find("too large"), std::string::npos) << output;
  }
#endif
}

// An array holding a dictionary that holds the array, as the platform's archiver writes it: the
// mutable containers are made and registered before they are filled, so the cycle reads back; a
// cycle through an immutable value stays refused ("HostileGraphsAreErrorsWithReasons"). Such a
// graph is written back with a shared reference, and reads back the same.
TEST_F(ArchiveTest, CyclesThroughMutableContainersRead) {
  plist_t dictionary = plist_new_dict();
  plist_t keys = plist_new_array();
  plist_array_append_item(keys, plist_new_uid(5));
  plist_t values = plist_new_array();
  plist_array_append_item(values, plist_new_uid(1));
  plist_dict_set_item(dictionary, "NS.keys", keys);
  plist_dict_set_item(dictionary, "NS.objects", values);
  plist_dict_set_item(dictionary, "$class", plist_new_uid(4));
  const Ref<NSData> data =
      craft({plist_new_string("$null"), arrayOf(2, {3}), classRecord("NSMutableArray"), dictionary,
             classRecord("NSMutableDictionary"), plist_new_string("array")},
            1);
  // Breaks the cycle at the end, so that the graph is freed.
  auto check = [](const Ref<NSObject>& root) {
    auto array = nrx_cast<NSMutableArray>(root);
    ASSERT_TRUE(array);
    ASSERT_EQ(array->count(), 1u);
    auto inner = nrx_cast<NSMutableDictionary>(array->objectAtIndex(0));
    ASSERT_TRUE(inner);
    EXPECT_EQ(inner->objectForKey("array").get(), array.get());
    const std::string listing = text(array->description());
    EXPECT_NE(listing.find("<NSMutableArray: 0x"), std::string::npos) << listing;
  };
  Ref<NSObject> root = nrx::unarchivedObjectWithData(data).valueOr(nullptr);
  ASSERT_TRUE(root);
  check(root);
  // Written back, the cycle is a shared reference, and it reads back alike.
  Ref<NSObject> back = roundTrip(root);
  ASSERT_TRUE(back);
  check(back);
  for (const Ref<NSObject>& graph : {root, back})
    nrx_cast<NSMutableArray>(graph)->removeAllObjects();
  // Through an immutable array, the same cycle cannot be made, and is refused both ways.
  auto holder = NSMutableDictionary::dictionary();
  auto frozen = NSArray::arrayWithObjects(holder);
  holder->setObject(frozen, "array");
  EXPECT_TRUE(nrx::archivedDataWithRootObject(holder));  // entered at the mutable one
  const nrx::Result<Ref<NSData>> refused = nrx::archivedDataWithRootObject(frozen);
  ASSERT_FALSE(refused);
  EXPECT_NE(text(refused.error()).find("cycle"), std::string::npos);
  holder->removeAllObjects();
}
