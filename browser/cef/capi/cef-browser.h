// CEF's C interface, version 144: browsers, their hosts and frames, the
// per-browser client with its life-span and render handlers, and the records of browser
// creation and simulated input (Linux layouts).
//
// Members this back end does not call keep their place as untyped slots.
#pragma once

#include "browser/cef/capi/cef-app.h"
#include "browser/cef/capi/cef-base.h"
#include "browser/cef/capi/cef-process-message.h"
#include "browser/cef/capi/cef-v8.h"

extern "C" {

// The host and client are completed further down; the others are only passed as pointers here and
// can stay incomplete.
struct _cef_browser_host_t;
struct _cef_client_t;
struct _cef_request_t;
struct _cef_urlrequest_t;
struct _cef_urlrequest_client_t;
struct _cef_jsdialog_handler_t;
struct _cef_load_handler_t;
struct _cef_request_handler_t;
struct _cef_context_menu_handler_t;
struct _cef_display_handler_t;
struct _cef_drag_handler_t;
struct _cef_keyboard_handler_t;

struct cef_point_t {
  int x;
  int y;
};

// An origin with a size, not two corners: the right edge is x + width. It is embedded by value in
// cef_window_info_t, so its 16 bytes are part of that layout.
struct cef_rect_t {
  int x;
  int y;
  int width;
  int height;
};

// Default is zero, so zero-filled settings leave these choices to CEF; disabling a feature takes
// an explicit STATE_DISABLED.
enum cef_state_t { STATE_DEFAULT = 0, STATE_ENABLED = 1, STATE_DISABLED = 2 };

// The caller sets size to sizeof the structure before passing it, as CEF checks it. The string
// members point to UTF-16 text that the caller still owns and clears after the call.
struct cef_browser_settings_t {
  size_t size;
  // Four bytes of padding follow, since the strings need 8-byte alignment; the first font name
  // starts at offset 16.
  int windowless_frame_rate;
  cef_string_t standard_font_family;
  cef_string_t fixed_font_family;
  cef_string_t serif_font_family;
  cef_string_t sans_serif_font_family;
  cef_string_t cursive_font_family;
  cef_string_t fantasy_font_family;
  int default_font_size;
  int default_fixed_font_size;
  int minimum_font_size;
  int minimum_logical_font_size;
  cef_string_t default_encoding;
  cef_state_t remote_fonts;
  cef_state_t javascript;
  cef_state_t javascript_close_windows;
  cef_state_t javascript_access_clipboard;
  cef_state_t javascript_dom_paste;
  cef_state_t image_loading;
  cef_state_t image_shrink_standalone_to_fit;
  cef_state_t text_area_resize;
  cef_state_t tab_to_links;
  cef_state_t local_storage;
  // Kept for its place: without it webgl and the members after it would move down by 4 bytes.
  cef_state_t databases_deprecated;
  cef_state_t webgl;
  uint32_t background_color;
  cef_state_t chrome_status_bubble;
  cef_state_t chrome_zoom_bubble;
  cef_state_t ax_viewport_collapse;
};

// Linux: the parent is an X11 window id.
using cef_window_handle_t = unsigned long;

// Here too size must be filled in first. The three flags end at offset 68, and 4 bytes of padding
// bring window to 72; runtime_style ends at 84, and the tail is padded to 88.
struct cef_window_info_t {
  size_t size;
  cef_string_t window_name;
  cef_rect_t bounds;
  cef_window_handle_t parent_window;
  int windowless_rendering_enabled;
  int shared_texture_enabled;
  int external_begin_frame_enabled;
  cef_window_handle_t window;
  int runtime_style;
};

enum cef_key_event_type_t { KEYEVENT_RAWKEYDOWN = 0, KEYEVENT_KEYDOWN = 1, KEYEVENT_KEYUP = 2, KEYEVENT_CHAR = 3 };

// Also carries its own size, which the sender sets. The two characters are single UTF-16 units and
// share 4 bytes, so a character above U+FFFF does not fit in one event.
struct cef_key_event_t {
  size_t size;
  cef_key_event_type_t type;
  uint32_t modifiers;
  int windows_key_code;
  int native_key_code;
  int is_system_key;
  cef_char16_t character;
  cef_char16_t unmodified_character;
  int focus_on_editable_field;
};

// Unlike the key event this record has no size member; x and y are relative to the top left corner
// of the view.
struct cef_mouse_event_t {
  int x;
  int y;
  uint32_t modifiers;
};

enum cef_mouse_button_type_t { MBT_LEFT = 0, MBT_MIDDLE = 1, MBT_RIGHT = 2 };
// Tells the page from a popup widget such as an open select list; on_paint receives it and
// invalidate takes it.
enum cef_paint_element_type_t { PET_VIEW = 0, PET_POPUP = 1 };

// CEF implements this table and the back end calls through it, passing the frame itself as self.
// Pointers to counted objects that its functions return carry a reference the caller must release.
struct _cef_frame_t {
  cef_base_ref_counted_t base;
  void* is_valid;
  void(CEF_CALLBACK* undo)(_cef_frame_t* self);
  void(CEF_CALLBACK* redo)(_cef_frame_t* self);
  void(CEF_CALLBACK* cut)(_cef_frame_t* self);
  void(CEF_CALLBACK* copy)(_cef_frame_t* self);
  void(CEF_CALLBACK* paste)(_cef_frame_t* self);
  void* paste_and_match_style;
  void* del;
  void(CEF_CALLBACK* select_all)(_cef_frame_t* self);
  void* view_source;
  void* get_source;
  void* get_text;
  void* load_request;
  void(CEF_CALLBACK* load_url)(_cef_frame_t* self, const cef_string_t* url);
  void* execute_java_script;
  int(CEF_CALLBACK* is_main)(_cef_frame_t* self);
  void* is_focused;
  void* get_name;
  void* get_identifier;
  _cef_frame_t*(CEF_CALLBACK* get_parent)(_cef_frame_t* self);
  // The string belongs to the caller, who frees it with cef_string_userfree_utf16_free; it may be
  // null when the URL is empty.
  cef_string_userfree_t(CEF_CALLBACK* get_url)(_cef_frame_t* self);
  void* get_browser;
  // Renderer process only: the frame's context, with a reference.
  cef_v8context_t*(CEF_CALLBACK* get_v8_context)(_cef_frame_t* self);
  void* visit_dom;
  // The references to request and client pass to CEF with the call, so a caller that goes on using
  // either adds a reference first. The returned request has one for the caller.
  _cef_urlrequest_t*(CEF_CALLBACK* create_urlrequest)(_cef_frame_t* self, _cef_request_t* request,
                                                      _cef_urlrequest_client_t* client);
  // Takes over the message's reference.
  void(CEF_CALLBACK* send_process_message)(_cef_frame_t* self, cef_process_id_t target_process,
                                           cef_process_message_t* message);
};
using cef_frame_t = _cef_frame_t;

struct _cef_browser_t {
  cef_base_ref_counted_t base;
  void* is_valid;
  // Returns a new reference on each call; a caller that asks for the host just to make one call
  // still has to release it.
  _cef_browser_host_t*(CEF_CALLBACK* get_host)(_cef_browser_t* self);
  int(CEF_CALLBACK* can_go_back)(_cef_browser_t* self);
  void* go_back;
  void* can_go_forward;
  void* go_forward;
  void* is_loading;
  void* reload;
  void* reload_ignore_cache;
  void* stop_load;
  void* get_identifier;
  // Two pointers may stand for the same browser, so identity is tested with this and not by
  // comparing addresses. The reference to that is handed over to CEF.
  int(CEF_CALLBACK* is_same)(_cef_browser_t* self, _cef_browser_t* that);
  void* is_popup;
  int(CEF_CALLBACK* has_document)(_cef_browser_t* self);
  cef_frame_t*(CEF_CALLBACK* get_main_frame)(_cef_browser_t* self);
  cef_frame_t*(CEF_CALLBACK* get_focused_frame)(_cef_browser_t* self);
  void* get_frame_by_identifier;
  void* get_frame_by_name;
  void* get_frame_count;
  void* get_frame_identifiers;
  void* get_frame_names;
};
using cef_browser_t = _cef_browser_t;

// The operations on a browser's window, input and painting. With 69 slots, the unused ones matter
// most: one dropped entry shifts everything after it by 8 bytes, and CEF would run another
// function with the wrong arguments.
struct _cef_browser_host_t {
  cef_base_ref_counted_t base;
  cef_browser_t*(CEF_CALLBACK* get_browser)(_cef_browser_host_t* self);
  // Only starts the closing. It goes on through do_close and ends with on_before_close in the
  // life-span handler, so the browser must not be treated as gone when this returns. With
  // force_close 0 the page may still cancel.
  void(CEF_CALLBACK* close_browser)(_cef_browser_host_t* self, int force_close);
  void* try_close_browser;
  void* is_ready_to_be_closed;
  void(CEF_CALLBACK* set_focus)(_cef_browser_host_t* self, int focus);
  cef_window_handle_t(CEF_CALLBACK* get_window_handle)(_cef_browser_host_t* self);
  cef_window_handle_t(CEF_CALLBACK* get_opener_window_handle)(_cef_browser_host_t* self);
  void* get_opener_identifier;
  void* has_view;
  void* get_client;
  void* get_request_context;
  void* can_zoom;
  void* zoom;
  void* get_default_zoom_level;
  void* get_zoom_level;
  void* set_zoom_level;
  void* run_file_dialog;
  void* start_download;
  void* download_image;
  void* print;
  void* print_to_pdf;
  void* find;
  void* stop_finding;
  void(CEF_CALLBACK* show_dev_tools)(_cef_browser_host_t* self, const cef_window_info_t* window_info,
                                     _cef_client_t* client, const cef_browser_settings_t* settings,
                                     const cef_point_t* inspect_element_at);
  void(CEF_CALLBACK* close_dev_tools)(_cef_browser_host_t* self);
  int(CEF_CALLBACK* has_dev_tools)(_cef_browser_host_t* self);
  void* send_dev_tools_message;
  void* execute_dev_tools_method;
  void* add_dev_tools_message_observer;
  void* get_navigation_entries;
  void* replace_misspelling;
  void* add_word_to_dictionary;
  void* is_window_rendering_disabled;
  // Carries no size: CEF answers by calling get_view_rect, so the new size must be in place before
  // this call.
  void(CEF_CALLBACK* was_resized)(_cef_browser_host_t* self);
  void(CEF_CALLBACK* was_hidden)(_cef_browser_host_t* self, int hidden);
  void(CEF_CALLBACK* notify_screen_info_changed)(_cef_browser_host_t* self);
  // Asks for a repaint of the view or the popup; the pixels arrive later through on_paint.
  void(CEF_CALLBACK* invalidate)(_cef_browser_host_t* self, cef_paint_element_type_t type);
  void* send_external_begin_frame;
  void(CEF_CALLBACK* send_key_event)(_cef_browser_host_t* self, const cef_key_event_t* event);
  // One call is one half of a click: a single left click is MBT_LEFT with mouse_up 0, then again
  // with mouse_up 1, both with click_count 1.
  void(CEF_CALLBACK* send_mouse_click_event)(_cef_browser_host_t* self, const cef_mouse_event_t* event,
                                             cef_mouse_button_type_t type, int mouse_up, int click_count);
  // A nonzero mouse_leave reports that the pointer left the view, which lets the page end its
  // hover state.
  void(CEF_CALLBACK* send_mouse_move_event)(_cef_browser_host_t* self, const cef_mouse_event_t* event,
                                            int mouse_leave);
  void(CEF_CALLBACK* send_mouse_wheel_event)(_cef_browser_host_t* self, const cef_mouse_event_t* event,
                                             int delta_x, int delta_y);
  void* send_touch_event;
  void(CEF_CALLBACK* send_capture_lost_event)(_cef_browser_host_t* self);
  void(CEF_CALLBACK* notify_move_or_resize_started)(_cef_browser_host_t* self);
  void* get_windowless_frame_rate;
  void* set_windowless_frame_rate;
  void* ime_set_composition;
  void* ime_commit_text;
  void* ime_finish_composing_text;
  void* ime_cancel_composition;
  void* drag_target_drag_enter;
  void* drag_target_drag_over;
  void* drag_target_drag_leave;
  void* drag_target_drop;
  void* drag_source_ended_at;
  void* drag_source_system_drag_ended;
  void* get_visible_navigation_entry;
  void* set_accessibility_state;
  void* set_auto_resize_enabled;
  void* set_audio_muted;
  void* is_audio_muted;
  void* is_fullscreen;
  void* exit_fullscreen;
  void* can_execute_chrome_command;
  void* execute_chrome_command;
  void* is_render_process_unresponsive;
  int(CEF_CALLBACK* get_runtime_style)(_cef_browser_host_t* self);
  void* set_ax_viewport_collapse;
};
using cef_browser_host_t = _cef_browser_host_t;

// CEF has further dispositions beyond these, so code that switches on the value needs a default
// case.
enum cef_window_open_disposition_t {
  CEF_WOD_UNKNOWN = 0,
  CEF_WOD_CURRENT_TAB = 1,
  CEF_WOD_SINGLETON_TAB = 2,
  CEF_WOD_NEW_FOREGROUND_TAB = 3,
  CEF_WOD_NEW_BACKGROUND_TAB = 4,
  CEF_WOD_NEW_POPUP = 5,
  CEF_WOD_NEW_WINDOW = 6,
};

// What a page asked of a window it opens; a value counts only when its
// "Set" flag is nonzero.
struct cef_popup_features_t {
  // Nine ints after the size end at 44, padded to 48.
  size_t size;
  int x;
  int xSet;
  int y;
  int ySet;
  int width;
  int widthSet;
  int height;
  int heightSet;
  // Has no Set flag of its own and is read directly.
  int isPopup;
};

struct cef_life_span_handler_t {
  cef_base_ref_counted_t base;
  // A nonzero result cancels the popup. The pointers after popup_features are for output: the
  // handler may change the window and settings or put another client in place before CEF creates
  // the browser.
  int(CEF_CALLBACK* on_before_popup)(cef_life_span_handler_t* self, cef_browser_t* browser, cef_frame_t* frame,
                                     int popup_id, const cef_string_t* target_url,
                                     const cef_string_t* target_frame_name,
                                     cef_window_open_disposition_t target_disposition, int user_gesture,
                                     const cef_popup_features_t* popup_features, cef_window_info_t* window_info,
                                     _cef_client_t** client, cef_browser_settings_t* settings,
                                     _cef_dictionary_value_t** extra_info, int* no_javascript_access);
  void* on_before_popup_aborted;
  void* on_before_dev_tools_popup;
  // The browser arrives with a reference the handler owns: it either keeps it or releases it
  // before returning. The same holds for the other callbacks that receive a browser or frame.
  void(CEF_CALLBACK* on_after_created)(cef_life_span_handler_t* self, cef_browser_t* browser);
  // Zero lets CEF carry on with its own closing of the window; nonzero means the client takes care
  // of it.
  int(CEF_CALLBACK* do_close)(cef_life_span_handler_t* self, cef_browser_t* browser);
  // The last life-span callback for this browser; references still held to it must be released
  // here, or shutdown finds it alive.
  void(CEF_CALLBACK* on_before_close)(cef_life_span_handler_t* self, cef_browser_t* browser);
};

struct cef_render_handler_t {
  cef_base_ref_counted_t base;
  void* get_accessibility_handler;
  void* get_root_screen_rect;
  // Must fill in a rectangle that is not empty; its width and height set the size of the view CEF
  // paints.
  void(CEF_CALLBACK* get_view_rect)(cef_render_handler_t* self, cef_browser_t* browser, cef_rect_t* rect);
  void* get_screen_point;
  void* get_screen_info;
  // A popup is drawn apart from the page: this shows or hides it, on_popup_size places it within
  // the view, and on_paint delivers its pixels as PET_POPUP.
  void(CEF_CALLBACK* on_popup_show)(cef_render_handler_t* self, cef_browser_t* browser, int show);
  void(CEF_CALLBACK* on_popup_size)(cef_render_handler_t* self, cef_browser_t* browser, const cef_rect_t* rect);
  // The buffer holds the whole element, not just the dirty rectangles, as 4-byte BGRA pixels from
  // the top left: 800 by 600 takes 1920000 bytes. It is valid only during the call, so pixels
  // needed later must be copied.
  void(CEF_CALLBACK* on_paint)(cef_render_handler_t* self, cef_browser_t* browser, cef_paint_element_type_t type,
                               size_t dirty_rects_count, const cef_rect_t* dirty_rects, const void* buffer,
                               int width, int height);
  void* on_accelerated_paint;
  void* get_touch_handle_size;
  void* on_touch_handle_state_changed;
  void* start_dragging;
  void* update_drag_cursor;
  void* on_scroll_offset_changed;
  void* on_ime_composition_range_changed;
  void* on_text_selection_changed;
  void* on_virtual_keyboard_requested;
};

// The client implements this table and CEF calls it. Each getter returns its handler with a
// reference added for CEF, or null if there is none.
struct _cef_client_t {
  cef_base_ref_counted_t base;
  void* get_audio_handler;
  void* get_command_handler;
  _cef_context_menu_handler_t*(CEF_CALLBACK* get_context_menu_handler)(_cef_client_t* self);
  void* get_dialog_handler;
  _cef_display_handler_t*(CEF_CALLBACK* get_display_handler)(_cef_client_t* self);
  void* get_download_handler;
  _cef_drag_handler_t*(CEF_CALLBACK* get_drag_handler)(_cef_client_t* self);
  void* get_find_handler;
  void* get_focus_handler;
  void* get_frame_handler;
  void* get_permission_handler;
  _cef_jsdialog_handler_t*(CEF_CALLBACK* get_jsdialog_handler)(_cef_client_t* self);
  _cef_keyboard_handler_t*(CEF_CALLBACK* get_keyboard_handler)(_cef_client_t* self);
  cef_life_span_handler_t*(CEF_CALLBACK* get_life_span_handler)(_cef_client_t* self);
  _cef_load_handler_t*(CEF_CALLBACK* get_load_handler)(_cef_client_t* self);
  void* get_print_handler;
  cef_render_handler_t*(CEF_CALLBACK* get_render_handler)(_cef_client_t* self);
  _cef_request_handler_t*(CEF_CALLBACK* get_request_handler)(_cef_client_t* self);
  // The browser-process end of send_process_message; the renderer's end is the member of the same
  // name in cef_render_process_handler_t.
  int(CEF_CALLBACK* on_process_message_received)(_cef_client_t* self, cef_browser_t* browser, cef_frame_t* frame,
                                                 cef_process_id_t source_process, cef_process_message_t* message);
};
using cef_client_t = _cef_client_t;

// Must be called on the browser process's UI thread. It takes over the references to client and
// extra_info and returns the browser with one for the caller, or null on failure.
cef_browser_t* cef_browser_host_create_browser_sync(const cef_window_info_t* window_info, cef_client_t* client,
                                                    const cef_string_t* url,
                                                    const cef_browser_settings_t* settings,
                                                    _cef_dictionary_value_t* extra_info, void* request_context);
int cef_clear_scheme_handler_factories();

}  // extern "C"

// The sizes catch a lost or added member. The offset checks further down also pin single members,
// catching a slot missing before them that an extra one after them would hide in the total.
static_assert(sizeof(cef_browser_settings_t) == 264);
static_assert(sizeof(cef_key_event_t) == 40);
static_assert(sizeof(cef_browser_host_t) == 40 + 69 * 8);
static_assert(sizeof(cef_window_info_t) == 88);
// 38 slots precede it, so it sits at 344.
static_assert(offsetof(cef_browser_host_t, send_key_event) == 40 + 38 * 8);
static_assert(sizeof(cef_client_t) == 40 + 19 * 8);
static_assert(sizeof(cef_life_span_handler_t) == 88);
static_assert(sizeof(cef_popup_features_t) == 48);
static_assert(sizeof(cef_render_handler_t) == 176);
static_assert(sizeof(cef_frame_t) == 40 + 26 * 8);
static_assert(offsetof(cef_frame_t, get_v8_context) == 40 + 22 * 8);
static_assert(sizeof(cef_browser_t) == 40 + 21 * 8);
static_assert(offsetof(cef_browser_t, has_document) == 40 + 13 * 8);
