// Images of the module: GdkPixbufs decoded from bytes, cut into regions and
// set as window icons, and read back.
#include "core/linux/gtk/gtk-ui.h"

#include <cstdint>

namespace gtkui {

void* ImageDecode(const void* bytes, size_t size) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  const bool written = gdk_pixbuf_loader_write(loader, static_cast<const guchar*>(bytes), size, nullptr);
  const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* image = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (image != nullptr) g_object_ref(image);
  g_object_unref(loader);
  return image;
}

void* ImageCrop(void* image, int x, int y, int width, int height) {
  GdkPixbuf* sheet = GDK_PIXBUF(image);
  if (x < 0 || y < 0 || width <= 0 || height <= 0 || int64_t{x} + width > gdk_pixbuf_get_width(sheet) ||
      int64_t{y} + height > gdk_pixbuf_get_height(sheet))
    return nullptr;
  // A copy of its own: the icon outlives the sheet it was cut from.
  GdkPixbuf* region = gdk_pixbuf_new_subpixbuf(sheet, x, y, width, height);
  GdkPixbuf* copy = region != nullptr ? gdk_pixbuf_copy(region) : nullptr;
  if (region != nullptr) g_object_unref(region);
  return copy;
}

void ImageGetSize(void* image, int* width, int* height) {
  *width = gdk_pixbuf_get_width(GDK_PIXBUF(image));
  *height = gdk_pixbuf_get_height(GDK_PIXBUF(image));
}

void ImageRelease(void* image) { g_object_unref(image); }

void WindowSetIcon(void* window, void* image) {
  gtk_window_set_icon(GTK_WINDOW(window), image != nullptr ? GDK_PIXBUF(image) : nullptr);
}

void* WindowGetIcon(void* window) {
  GdkPixbuf* icon = gtk_window_get_icon(GTK_WINDOW(window));
  if (icon != nullptr) return g_object_ref(icon);
  GList* defaults = gtk_window_get_default_icon_list();
  GdkPixbuf* first = defaults != nullptr ? GDK_PIXBUF(g_object_ref(defaults->data)) : nullptr;
  g_list_free(defaults);
  return first;
}

}  // namespace gtkui
