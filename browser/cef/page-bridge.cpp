/*
 * Carries text and sizes between native code and a page's script, holding both processes' ends of
 * the exchange. CEFScriptTask::Run and PageBridge_RequestContentSize send from the browser
 * process; PageBridge_OnProcessMessageReceived picks the handler by name in the renderer, which
 * enters the frame's V8 context, runs script there, sends the result back and leaves the context.
 * PageBridge_ReadRendererMessage then validates what reaches the browser process. ScopedRefPtr
 * holds the references, and release() hands a finished message over to send_process_message.
 */
#include "browser/cef/page-bridge.h"

#include <string_view>

#include "browser/cef/cef-library.h"
#include "browser/cef/cef-string.h"
#include "browser/cef/scoped-ref.h"
#include "core/web/webget.h"

namespace browser::cef {
namespace {

// A string CEF allocated for the caller, freed when this goes. The text
// stays UTF-16 as CEF gave it, so a page gets exactly what was sent.
class UserFreeString {
 public:
  explicit UserFreeString(cef_string_userfree_t text) : text_(text) {}
  // Not copyable, since two owners would free the same string twice.
  UserFreeString(const UserFreeString&) = delete;
  UserFreeString& operator=(const UserFreeString&) = delete;
  ~UserFreeString() {
    if (text_ != nullptr) CefLibrary_Api().string_userfree_utf16_free(text_);
  }
  // Never null: an empty string stands for none.
  const cef_string_t* get() const { return text_ != nullptr ? text_ : &empty_; }

 private:
  cef_string_userfree_t text_;
  cef_string_t empty_{};
};

// A further reference to a held object, for a CEF call that takes over the reference it is given.
// The holder keeps its own, so the object stays usable after the call.
template <typename T>
T* Shared(const ScopedRefPtr<T>& held) {
  return ScopedRefPtr<T>::Share(held.get()).release();
}

// The name comes back as a string the caller must free, so it is taken over here instead of being
// compared in place.
bool NameIs(cef_process_message_t* message, std::string_view name) {
  return CefString_TakeUserFree(message->get_name(message)) == name;
}

ScopedRefPtr<cef_process_message_t> NewMessage(const char* name) {
  return ScopedRefPtr<cef_process_message_t>(CefLibrary_Api().process_message_create(ScopedCefString(name).get()));
}

// The frame's V8 context, entered; empty when there is none or it cannot be
// entered. The caller leaves it (Exit).
ScopedRefPtr<cef_v8context_t> EnterContext(cef_frame_t* frame) {
  // An empty result means nothing was entered, so the caller must return without Exit; after a
  // non-empty one, every path has to reach Exit.
  ScopedRefPtr<cef_v8context_t> context(frame->get_v8_context(frame));
  if (!context || context->enter(context.get()) == 0) return {};
  return context;
}

void Exit(const ScopedRefPtr<cef_v8context_t>& context) { context->exit(context.get()); }

// Evaluates `code` in the entered context; empty on a script error.
ScopedRefPtr<cef_v8value_t> Eval(const ScopedRefPtr<cef_v8context_t>& context, const char* code) {
  cef_v8value_t* result = nullptr;
  cef_v8exception_t* exception = nullptr;
  const int ok = context->eval(context.get(), ScopedCefString(code).get(), nullptr, 1, &result, &exception);
  // Both out values are wrapped before `ok` is looked at, so whichever of them CEF filled is
  // released on success and on failure alike.
  ScopedRefPtr<cef_v8exception_t> error(exception);
  ScopedRefPtr<cef_v8value_t> value(result);
  if (ok == 0) value.reset();
  return value;
}

// Calls the page's DispatchInteropCallback with the message's two strings and sends a string
// result back. False does not prove that the callback never ran: it may have thrown or returned
// something other than a string.
bool DispatchScriptTask(cef_frame_t* frame, cef_process_message_t* message) {
  const ScopedRefPtr<cef_list_value_t> arguments(message->get_argument_list(message));
  if (!arguments || arguments->get_size(arguments.get()) != 2) return false;
  const ScopedRefPtr<cef_v8context_t> context = EnterContext(frame);
  if (!context) return false;
  // From here to Exit the outcome is kept in a flag; an early return would leave the context
  // entered.
  bool replied = false;
  const ScopedRefPtr<cef_v8value_t> global(context->get_global(context.get()));
  ScopedRefPtr<cef_v8value_t> callback;
  if (global) callback.reset(global->get_value_bykey(global.get(), ScopedCefString("DispatchInteropCallback").get()));
  if (callback && callback->is_function(callback.get()) != 0) {
    const UserFreeString name(arguments->get_string(arguments.get(), 0));
    const UserFreeString data(arguments->get_string(arguments.get(), 1));
    const CefLibraryApi& api = CefLibrary_Api();
    // Each argument's reference goes to the call.
    cef_v8value_t* const values[] = {api.v8value_create_string(name.get()), api.v8value_create_string(data.get())};
    // The call consumes a reference to the context and to the global object, but the context is
    // still needed for Exit below, hence Shared for both.
    const ScopedRefPtr<cef_v8value_t> result(callback->execute_function_with_context(
        callback.get(), Shared(context), Shared(global), 2, values));
    if (result && result->is_string(result.get()) != 0) {
      const UserFreeString answer(result->get_string_value(result.get()));
      // The reply is a copy of the request, so it keeps the message name and argument 0. Only
      // argument 1 is replaced: ("resize", "{}") answered with "ok" goes back as ("resize", "ok").
      ScopedRefPtr<cef_process_message_t> reply(message->copy(message));
      const ScopedRefPtr<cef_list_value_t> list(reply ? reply->get_argument_list(reply.get()) : nullptr);
      if (list) {
        list->set_size(list.get(), 2);
        list->set_string(list.get(), 1, answer.get());
        frame->send_process_message(frame, PID_BROWSER, reply.release());
        replied = true;
      }
    }
  }
  Exit(context);
  return replied;
}

// Measures the page and answers under the same name as the request. Nothing is sent unless the
// script yields an array of exactly two integers, such as [1280, 720], which become arguments 0
// and 1.
bool AnswerContentSize(cef_frame_t* frame) {
  const ScopedRefPtr<cef_v8context_t> context = EnterContext(frame);
  if (!context) return false;
  bool answered = false;
  const ScopedRefPtr<cef_v8value_t> sizes = Eval(context, kContentSizeScript);
  if (sizes && sizes->is_array(sizes.get()) != 0 && sizes->get_array_length(sizes.get()) == 2) {
    const ScopedRefPtr<cef_v8value_t> width(sizes->get_value_byindex(sizes.get(), 0));
    const ScopedRefPtr<cef_v8value_t> height(sizes->get_value_byindex(sizes.get(), 1));
    ScopedRefPtr<cef_process_message_t> answer;
    if (width && height && width->is_int(width.get()) != 0 && height->is_int(height.get()) != 0)
      answer = NewMessage(kContentSizeMessage);
    // `answer` is still empty when either size was not an integer; the list is then empty too and
    // the send is skipped.
    const ScopedRefPtr<cef_list_value_t> list(answer ? answer->get_argument_list(answer.get()) : nullptr);
    if (list) {
      list->set_int(list.get(), 0, width->get_int_value(width.get()));
      list->set_int(list.get(), 1, height->get_int_value(height.get()));
      frame->send_process_message(frame, PID_BROWSER, answer.release());
      answered = true;
    }
  }
  Exit(context);
  return answered;
}

}  // namespace

// True means the message was sent, not that the page has a callback or that it ran.
bool CEFScriptTask::Run(cef_browser_t* browser, std::string_view name, std::string_view data) {
  ScopedRefPtr<cef_frame_t> frame(browser->get_main_frame(browser));
  if (!frame) return false;
  ScopedRefPtr<cef_process_message_t> message = NewMessage(kScriptTaskMessage);
  const ScopedRefPtr<cef_list_value_t> list(message ? message->get_argument_list(message.get()) : nullptr);
  if (!list) return false;
  list->set_string(list.get(), 0, ScopedCefString(name).get());
  list->set_string(list.get(), 1, ScopedCefString(data).get());
  // send_process_message takes over the message's reference, so the arguments must be complete
  // before release().
  frame->send_process_message(frame.get(), PID_RENDERER, message.release());
  return true;
}

// The request carries no arguments. The answer comes later as a separate message of the same name,
// read by PageBridge_ReadRendererMessage.
bool PageBridge_RequestContentSize(cef_browser_t* browser) {
  ScopedRefPtr<cef_frame_t> frame(browser->get_main_frame(browser));
  if (!frame) return false;
  ScopedRefPtr<cef_process_message_t> message = NewMessage(kContentSizeMessage);
  if (!message) return false;
  frame->send_process_message(frame.get(), PID_RENDERER, message.release());
  return true;
}

// Count and types are checked before any value is read, and `kind` leaves kIgnored only for a
// message that passes. A reply to "CEFScriptTask::Run" matches neither name and is therefore
// reported as kIgnored.
RendererMessage PageBridge_ReadRendererMessage(cef_process_message_t* message) {
  RendererMessage read;
  if (message == nullptr) return read;
  const ScopedRefPtr<cef_list_value_t> list(message->get_argument_list(message));
  if (!list) return read;
  const size_t count = list->get_size(list.get());
  if (NameIs(message, kUserAgentMessage)) {
    if (count < 1 || list->get_type(list.get(), 0) != VTYPE_STRING) return read;
    read.user_agent = CefString_TakeUserFree(list->get_string(list.get(), 0));
    // An empty user agent leaves the message ignored, which keeps the promise that kUserAgent
    // comes with text.
    if (!read.user_agent.empty()) read.kind = RendererMessage::kUserAgent;
  } else if (NameIs(message, kContentSizeMessage)) {
    if (count != 2 || list->get_type(list.get(), 0) != VTYPE_INT || list->get_type(list.get(), 1) != VTYPE_INT)
      return read;
    read.kind = RendererMessage::kContentSize;
    read.width = list->get_int(list.get(), 0);
    read.height = list->get_int(list.get(), 1);
  }
  return read;
}

// Runs in the renderer and reads the user agent from the page's own script context. Without a
// frame, a context or a string result nothing is sent.
void PageBridge_OnBrowserCreated(cef_browser_t* browser) {
  if (browser == nullptr || !WebGet_GetUserAgent().empty()) return;
  ScopedRefPtr<cef_frame_t> frame(browser->get_main_frame(browser));
  if (!frame) return;
  const ScopedRefPtr<cef_v8context_t> context = EnterContext(frame.get());
  if (!context) return;
  const ScopedRefPtr<cef_v8value_t> agent = Eval(context, "navigator.userAgent");
  if (agent && agent->is_string(agent.get()) != 0) {
    const UserFreeString text(agent->get_string_value(agent.get()));
    ScopedRefPtr<cef_process_message_t> message = NewMessage(kUserAgentMessage);
    const ScopedRefPtr<cef_list_value_t> list(message ? message->get_argument_list(message.get()) : nullptr);
    if (list) {
      list->set_string(list.get(), 0, text.get());
      frame->send_process_message(frame.get(), PID_BROWSER, message.release());
    }
  }
  Exit(context);
}

bool PageBridge_OnProcessMessageReceived(cef_frame_t* frame, cef_process_message_t* message) {
  if (message == nullptr) return false;
  // A matching name with a null frame gives false, the same as an unknown name or a handler that
  // sent no answer.
  if (NameIs(message, kScriptTaskMessage)) return frame != nullptr && DispatchScriptTask(frame, message);
  if (NameIs(message, kContentSizeMessage)) return frame != nullptr && AnswerContentSize(frame);
  return false;
}

}  // namespace browser::cef
