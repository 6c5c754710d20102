// The trust-store lists of tasks: names from the arguments, the process's
// table first, the workflow's second, unknown names trusting nothing.
#include "workflow/task/task.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/trust/authenticate.h"
#include "core/trust/cert-store-list.h"
#include "core/trust/cert-store-table.h"
#include "core/trust/cert-store.h"
#include "core/trust/x509.h"
#include "tests/workflow/support/task_fixture.h"
#include "workflow/engine/workflow.h"

namespace {

// Answers trusted or denies, and counts the questions.
class AnsweringStore {
 public:
  // The record is a plain member without a reference count: adding a reference returns the same
  // pointer and releasing only clears the caller's. The object must therefore outlive every table
  // or list that can still reach its record.
  AnsweringStore(bool trusted, bool denies) : trusted_(trusted), denies_(denies) {
    CertStoreInterface_Init(&record_);
    CertStoreInterface_SetAddRefCallback(&record_, this, [](CertStoreInterface* store, void*) { return store; });
    CertStoreInterface_SetReleaseCallback(&record_, this, [](CertStoreInterface** store, void*) {
      *store = nullptr;
      return 1;
    });
    // The certificate itself is ignored; the answer is fixed when the store is built, and each
    // question is counted.
    CertStoreInterface_SetX509IsTrustedCallback(&record_, this,
                                                [](CertStoreInterface*, void* user, X509*, bool* denied) {
                                                  auto* self = static_cast<AnsweringStore*>(user);
                                                  self->asked++;
                                                  *denied = self->denies_;
                                                  return self->trusted_;
                                                });
    CertStoreInterface_SetX509IsTrustedJWSCallback(
        &record_, this, [](CertStoreInterface*, void*, void*, CryptAsymmetric**, bool*) { return false; });
  }
  CertStoreInterface* record() { return &record_; }
  int asked = 0;

 private:
  CertStoreInterface record_;
  bool trusted_;
  bool denies_;
};

class TaskCertStoresTest : public test::TaskTest {
 protected:
  TaskCertStoresTest() {
    Authenticate_SetEnabled(true);
    table_ = core::Authenticate::Get()->GetTable();
  }
  ~TaskCertStoresTest() override {
    // The process table outlives the stores of this test.
    core::ScopedCertStore null_store(core::Authenticate::Get()->GetTableCertStore("null"));
    // Runs before the member stores are destroyed, so the process's table does not keep pointers
    // to them.
    for (const char* name : {"denying", "trusting"}) CertStoreTable_Add(table_, name, true, null_store.get());
  }
  // Asks the whole list through its interface, with an empty certificate, as the test stores do
  // not look at it. A denial and a plain lack of trust both come out as false.
  static bool Trusted(CertStoreList* list) {
    core::ScopedCertStore record(CertStoreList_GetInterfaceHandle(list));
    X509* x509 = X509_Create();
    bool denied = false;
    const bool trusted = CertStoreInterface_X509IsTrusted(record.get(), x509, &denied);
    X509_Delete(x509);
    return trusted;
  }
  CertStoreTable* table_ = nullptr;
  // Members, so that they outlive their table entries until the destructor.
  AnsweringStore denying_{false, true}, trusting_{true, false}, in_workflow_{true, false};
};

TEST_F(TaskCertStoresTest, LastNameAskedFirstWorkflowTableSecondUnknownTrustsNothing) {
  AnsweringStore &denying = denying_, &trusting = trusting_, &in_workflow = in_workflow_;
  ASSERT_TRUE(CertStoreTable_Add(table_, "denying", true, denying.record()));
  ASSERT_TRUE(CertStoreTable_Add(table_, "trusting", true, trusting.record()));
  auto& workflow = Workflow(R"({"a": {"type": "Test", "store": ["trusting", "denying"]},
                                "b": {"type": "Test", "store": ["denying", "trusting"]},
                                "c": {"type": "Test", "store": "local"},
                                "d": {"type": "Test", "store": "nowhere"},
                                "e": {"type": "Test"}})");
  // The workflow's own table; "local" is entered only here, so task "c" can find it only by way of
  // its workflow.
  CertStoreTable* local_table = Workflow_GetCertStoreTableHandle(workflow.get());
  ASSERT_TRUE(CertStoreTable_Add(local_table, "local", true, in_workflow.record()));
  EXPECT_FALSE(Trusted(Task_GetCertStoreListHandle(workflow.Create("a"))));  // "denying" asked first
  // The denial of the last name ended the search, so the store that would have trusted was not
  // asked. In "b" the order is reversed and the trusting store answers first.
  EXPECT_EQ(trusting.asked, 0);
  EXPECT_TRUE(Trusted(Task_GetCertStoreListHandle(workflow.Create("b"))));
  EXPECT_TRUE(Trusted(Task_GetCertStoreListHandle(workflow.Create("c"))));
  EXPECT_EQ(in_workflow.asked, 1);
  EXPECT_FALSE(Trusted(Task_GetCertStoreListHandle(workflow.Create("d"))));

  // Without "store": the default name, "app" unless changed.
  Task* e = workflow.Create("e");
  // Set before the list is first fetched, because the task keeps that list and hands out the same
  // one afterwards.
  Task_SetDefaultCertStore(e, "trusting");
  CertStoreList* list = Task_GetCertStoreListHandle(e);
  EXPECT_EQ(Task_GetCertStoreListHandle(e), list) << "kept";
  EXPECT_EQ(CertStoreList_GetCount(list), 1);
  EXPECT_TRUE(Trusted(list));
  // Refills the list by hand: the task has no argument "missing", so the given default "denying"
  // is used and the same list now refuses.
  ASSERT_TRUE(Task_GetCertStoreListArgument(e, "missing", "denying", list));
  EXPECT_FALSE(Trusted(list));
  core::ScopedCertStore null_store(core::Authenticate::Get()->GetTableCertStore("null"));
  // The workflow belongs to the base fixture and is destroyed after the members of this class, so
  // its table must let go of the in_workflow_ record here.
  CertStoreTable_Add(local_table, "local", true, null_store.get());
}

}  // namespace
