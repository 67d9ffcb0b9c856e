#pragma once
// One owner for every GObject reference the backend holds.

#include <glib-object.h>

#include <utility>

namespace shell::gtk {

template <class T>
class gobject_ptr {
 public:
  gobject_ptr() = default;
  // Takes over a reference the caller owns (a "transfer full" return).
  explicit gobject_ptr(T* owned) : ptr_(owned) {}
  static gobject_ptr ref(T* borrowed) {
    if (borrowed) g_object_ref(borrowed);
    return gobject_ptr(borrowed);
  }
  gobject_ptr(const gobject_ptr& other) : ptr_(other.ptr_) {
    if (ptr_) g_object_ref(ptr_);
  }
  gobject_ptr(gobject_ptr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  gobject_ptr& operator=(gobject_ptr other) noexcept {
    std::swap(ptr_, other.ptr_);
    return *this;
  }
  ~gobject_ptr() {
    if (ptr_) g_object_unref(ptr_);
  }
  T* get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }

 private:
  T* ptr_ = nullptr;
};

}  // namespace shell::gtk
