// The store record, lists, the null and key stores and the named table.
#include "core/trust/cert-store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/data/dictionary.h"
#include "core/runtime/core-class.h"
#include "core/trust/authenticate-switch.h"
#include "core/trust/cert-store-list.h"
#include "core/trust/cert-store-plain.h"
#include "core/trust/cert-store-table.h"
#include "core/trust/x509-chain.h"
#include "tests/core/trust/trust_fixtures.h"

namespace {

// The store's own reference is given up here, so the record is the only thing the caller has to
// release.
CertStoreInterface* NullRecord() {
  CertStoreNull* store = CertStoreNull_Create();
  CertStoreInterface* record = CertStoreNull_GetInterfaceHandle(store);
  CertStoreNull_Release(&store);
  return record;
}

TEST(CertStoreList, AskedLastAddedFirstUntilOneDecides) {
  X509* leaf = test::LoadTree("ec-leaf");
  test::RecordingStore a, b;
  CertStoreList* list = CertStoreList_Create();
  CertStoreInterface* record = CertStoreList_GetInterfaceHandle(list);
  bool denied = true;
  // With no store to ask, the answer is untrusted but not denied. The flag starts as true, so this
  // also shows that the call resets it.
  EXPECT_FALSE(CertStoreInterface_X509IsTrusted(record, leaf, &denied));  // empty
  EXPECT_FALSE(denied);

  // B goes in first, so that A, added last, is the one asked first.
  ASSERT_TRUE(CertStoreList_Add(list, b.record()));
  ASSERT_TRUE(CertStoreList_Add(list, a.record()));
  EXPECT_EQ(CertStoreList_GetCount(list), 2);
  EXPECT_FALSE(CertStoreInterface_X509IsTrusted(record, leaf, &denied));  // neither knows it: A, then B
  EXPECT_EQ(a.asked().size(), 1u);
  EXPECT_EQ(b.asked().size(), 1u);

  b.Trust(leaf);
  // A does not know the certificate, so the question moves on to B, whose yes decides. This is the
  // second time B is asked.
  EXPECT_TRUE(CertStoreInterface_X509IsTrusted(record, leaf, &denied));
  // A's denial has to outweigh the trust B still has in the same certificate, and this works only
  // because A comes first.
  a.Deny(leaf);
  EXPECT_FALSE(CertStoreInterface_X509IsTrusted(record, leaf, &denied));
  EXPECT_TRUE(denied);
  EXPECT_EQ(b.asked().size(), 2u);  // B is not asked after A denied

  // One reference is the RecordingStore's own and the other is held by the list. Reset gives the
  // second one back, which leaves 1.
  EXPECT_EQ(a.references(), 2);
  EXPECT_TRUE(CertStoreList_Reset(list));
  EXPECT_EQ(a.references(), 1);
  EXPECT_EQ(CertStoreList_GetCount(list), 0);
  CertStoreInterface_Release(&record);
  EXPECT_EQ(record, nullptr);
  CertStoreList_Release(&list);
  X509_Delete(leaf);
}

// A list that contained itself, directly or through another list, would recurse without end when
// asked. Add therefore has to refuse the entry that would close the circle.
TEST(CertStoreList, RefusesToContainItself) {
  CertStoreList* outer = CertStoreList_Create();
  CertStoreList* inner = CertStoreList_Create();
  CertStoreInterface* outer_record = CertStoreList_GetInterfaceHandle(outer);
  CertStoreInterface* inner_record = CertStoreList_GetInterfaceHandle(inner);
  EXPECT_FALSE(CertStoreList_Add(outer, outer_record));
  EXPECT_TRUE(CertStoreList_Add(outer, inner_record));
  EXPECT_FALSE(CertStoreList_Add(inner, outer_record));  // would ask itself through inner
  EXPECT_TRUE(CertStoreList_Add(outer, inner_record));   // twice is allowed
  EXPECT_EQ(CertStoreList_GetCount(outer), 2);
  // The refused Add must leave no trace in inner.
  EXPECT_EQ(CertStoreList_GetCount(inner), 0);
  CertStoreInterface_Release(&outer_record);
  CertStoreInterface_Release(&inner_record);
  CertStoreList_Release(&inner);
  CertStoreList_Release(&outer);
}

// The switch is tested before the store's callback. This is why the null store says yes and why
// the recording store sees no question at all.
TEST(CertStore, SwitchOffTrustsEveryStoreWithoutAskingAndHandsOutNoKey) {
  X509* leaf = test::LoadTree("ec-leaf");
  CertStoreInterface* null_store = NullRecord();
  test::RecordingStore recording;
  Authenticate_SetEnabled(false);
  bool denied = true;
  EXPECT_TRUE(CertStoreInterface_X509IsTrusted(null_store, leaf, &denied));
  EXPECT_FALSE(denied);
  EXPECT_TRUE(CertStoreInterface_X509IsTrusted(recording.record(), leaf, &denied));
  EXPECT_TRUE(recording.asked().empty());
  // Any non-null value will do as a start. It is never followed, and it makes the null check below
  // prove that the call cleared the pointer.
  CryptAsymmetric* key = reinterpret_cast<CryptAsymmetric*>(&denied);
  void* header = Dictionary_Create();
  EXPECT_TRUE(CertStoreInterface_X509IsTrustedJWS(null_store, header, &key, &denied));
  // With the switch off, a true answer comes without a key, so callers must not take trust as
  // proof that there is a key to use.
  EXPECT_EQ(key, nullptr);
  Authenticate_SetEnabled(true);
  // The same record now says no, so the earlier yes came from the switch and was not remembered by
  // the store.
  EXPECT_FALSE(CertStoreInterface_X509IsTrusted(null_store, leaf, &denied));
  EXPECT_FALSE(CertStoreInterface_X509IsTrustedJWS(null_store, header, &key, &denied));
  EXPECT_FALSE(denied);
  Dictionary_Release(&header);
  CertStoreInterface_Release(&null_store);
  X509_Delete(leaf);
}

TEST(CertStoreKey, DecodesLenientlyAndAnswersNoTrustQuestion) {
  CertStoreKey* store = CertStoreKey_Create();
  CertStoreInterface* record = CertStoreKey_GetInterfaceHandle(store);
  const uint8_t* bytes = nullptr;
  int length = 0;
  EXPECT_FALSE(CertStoreInterface_GetKey(record, &bytes, &length));
  // Text that yields no bytes is refused, and the store still has no key afterwards.
  EXPECT_FALSE(CertStoreKey_Decode(store, "!!"));
  EXPECT_FALSE(CertStoreInterface_GetKey(record, &bytes, &length));
  // Decoding ends at the padding: "a2V5Lg==" gives the four bytes "key." and the rest of the text
  // is ignored without an error.
  EXPECT_TRUE(CertStoreKey_Decode(store, "a2V5Lg==!ignored"));
  ASSERT_TRUE(CertStoreInterface_GetKey(record, &bytes, &length));
  // The key is bytes plus a length, so the string is built from both instead of relying on a
  // terminator.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), size_t(length)), "key.");
  Authenticate_SetEnabled(false);
  EXPECT_TRUE(CertStoreInterface_GetKey(record, &bytes, &length));  // not bound by the switch
  Authenticate_SetEnabled(true);
  X509* leaf = test::LoadTree("ec-leaf");
  bool denied = true;
  EXPECT_FALSE(CertStoreInterface_X509IsTrusted(record, leaf, &denied));
  EXPECT_FALSE(denied);
  X509_Delete(leaf);
  CertStoreInterface_Release(&record);
  void* handle = store;
  // The record was released just above, so this is the last reference and the count must reach 0.
  EXPECT_EQ(Class_Release(&handle), 0);
  // A null store has no key slot.
  CertStoreInterface* null_store = NullRecord();
  EXPECT_FALSE(CertStoreInterface_GetKey(null_store, &bytes, &length));
  CertStoreInterface_Release(&null_store);
}

TEST(CertStoreTable, ReplaceableEntriesGiveWayOthersStay) {
  CertStoreTable* table = CertStoreTable_Create();
  test::RecordingStore first, second;
  EXPECT_TRUE(CertStoreTable_Add(table, "fixed", false, first.record()));
  // The flag stored with the existing entry decides, not the one passed in: "fixed" was added with
  // false and stays.
  EXPECT_FALSE(CertStoreTable_Add(table, "fixed", true, second.record()));
  EXPECT_TRUE(CertStoreTable_Add(table, "open", true, first.record()));
  // The new entry brings its own flag along. "open" could be replaced until now, but it takes over
  // false here, so the next Add under that name fails.
  EXPECT_TRUE(CertStoreTable_Add(table, "open", false, second.record()));
  EXPECT_FALSE(CertStoreTable_Add(table, "open", true, first.record()));  // now held not replaceable
  // A look-up returns a reference of its own, which the caller must release. Until that happens
  // the reference counts below would be one too high.
  CertStoreInterface* fixed = CertStoreTable_GetInterfaceHandle(table, "fixed");
  CertStoreInterface* open = CertStoreTable_GetInterfaceHandle(table, "open");
  EXPECT_EQ(fixed, first.record());
  EXPECT_EQ(open, second.record());
  EXPECT_EQ(CertStoreTable_GetInterfaceHandle(table, "Fixed"), nullptr);  // names are case-sensitive
  CertStoreInterface_Release(&fixed);
  CertStoreInterface_Release(&open);
  // One reference is the store's own and one is for "fixed". The one that "open" held was given
  // back when second took its place.
  EXPECT_EQ(first.references(), 2);
  CertStoreTable_Delete(table);
  EXPECT_EQ(first.references(), 1);
  EXPECT_EQ(second.references(), 1);
}

// Three ways for the header to offer no certificate: no member, an empty list, and an entry that
// does not decode. Each must end in a plain refusal without denial or key.
TEST(CertStorePlatform, JwsAnswerNeedsAnX5cList) {
  CertStorePlatform* store = CertStorePlatform_Create();
  CertStoreInterface* record = CertStorePlatform_GetInterfaceHandle(store);
  CertStorePlatform_Release(&store);
  void* header = Dictionary_Create();
  CryptAsymmetric* key = nullptr;
  bool denied = true;
  EXPECT_FALSE(CertStoreInterface_X509IsTrustedJWS(record, header, &key, &denied));  // no "x5c"
  void* list = nullptr;
  Dictionary_AddList(header, "x5c", &list);
  EXPECT_FALSE(CertStoreInterface_X509IsTrustedJWS(record, header, &key, &denied));  // empty
  Dictionary_AddString(list, nullptr, "not base64!");
  EXPECT_FALSE(CertStoreInterface_X509IsTrustedJWS(record, header, &key, &denied));
  EXPECT_FALSE(denied);
  EXPECT_EQ(key, nullptr);
  Dictionary_Release(&header);
  CertStoreInterface_Release(&record);
}

// Two threads walk one chain (sharing its certificates) through one list
// while the main thread grows a table and the list's neighbour.
TEST(CertStoreConcurrency, SharedCertificateAndListWhileTheTableGrows) {
  core::X509Chain chain;
  chain.Add(test::LoadTree("ec-leaf"));
  chain.Add(test::LoadTree("ec-int"));
  chain.Add(test::LoadTree("ec-root"));
  CertStoreTable* table = CertStoreTable_Create();
  CertStoreList* list = CertStoreList_Create();
  CertStoreInterface* list_record = CertStoreList_GetInterfaceHandle(list);
  CertStoreInterface* null_store = NullRecord();
  CertStoreList_Add(list, null_store);
  std::atomic<int> trusted{0};
  std::atomic<bool> stop{false};
  // Both walkers use the same chain, certificates and list record, so whatever these update
  // internally during a walk is shared between the threads.
  auto walker = [&] {
    for (int i = 0; i < 20; i++)
      if (chain.VerifyX509(chain.First(), list_record)) trusted++;
  };
  std::thread one(walker), two(walker);
  std::thread looker([&] {
    while (!stop) {
      // Finds nothing until the fourth Add has put "store-3" into the table. From then on it takes
      // and drops references while the table is still growing.
      CertStoreInterface* found = CertStoreTable_GetInterfaceHandle(table, "store-3");
      if (found != nullptr) CertStoreInterface_Release(&found);
    }
  });
  // All fifty entries share one record, the same one the list is asking, so its reference count is
  // changed from several threads at once.
  for (int i = 0; i < 50; i++) CertStoreTable_Add(table, "store-" + std::to_string(i), true, null_store);
  one.join();
  two.join();
  // Set only after both walkers are done, so the look-ups go on for the whole time the other
  // threads work.
  stop = true;
  looker.join();
  EXPECT_EQ(trusted.load(), 0);  // the null store trusts nothing
  // The table may go only after looker has been joined, since that thread reads it until its last
  // round.
  CertStoreTable_Delete(table);
  CertStoreInterface_Release(&null_store);
  CertStoreInterface_Release(&list_record);
  CertStoreList_Release(&list);
}

TEST(CertStoreDeathTest, BrokenPreconditionsStop) {
  CertStoreInterface* null_store = NullRecord();
  EXPECT_DEATH(CertStoreInterface_X509IsTrusted(null_store, nullptr, nullptr), "Pointer is NULL");
  // CertStoreNull_Create has already set this callback, so a further registration hits an occupied
  // slot.
  EXPECT_DEATH(CertStoreInterface_SetX509IsTrustedCallback(
                   null_store, nullptr, [](CertStoreInterface*, void*, X509*, bool*) { return true; }),
               "Callback already registered");
  CertStoreInterface empty;
  // A record that was initialised but belongs to no store must stop on a null certificate just as
  // a complete one does.
  CertStoreInterface_Init(&empty);
  bool denied = false;
  EXPECT_DEATH(CertStoreInterface_X509IsTrusted(&empty, nullptr, &denied), "Pointer is NULL");
  // The pointer is not null, yet the memory behind it is no record. AddRef has to notice this from
  // the content before it changes a count there.
  uint32_t other[16] = {0x12345678};
  EXPECT_DEATH(CertStoreInterface_AddRef(reinterpret_cast<CertStoreInterface*>(other)), "Class mismatch pointer");
  // The deaths above took place in child processes, so the record is still held here.
  CertStoreInterface_Release(&null_store);
}

}  // namespace
