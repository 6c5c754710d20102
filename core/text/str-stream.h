// An in-memory text stream whose output can be cut back: seeking the write
// position to an earlier point discards everything written after it. Used to
// build texts that may have to be shortened again (expansion results, script
// answers).
#pragma once

#include <ios>
#include <istream>
#include <memory>
#include <streambuf>
#include <string>

namespace core {

// A stream buffer over one string with separate read and write positions.
// Writing appends at the end of the string and moves the write position to the
// new length. Seeking the write position to p (a negative target counts as 0)
// resizes the string to exactly p characters, cutting or padding with NUL, and
// pulls the read position back to p when it lay beyond. Seeking the read
// position clamps into 0 .. write position. A seek of both positions answers
// the new read position. An unknown origin leaves the positions unchanged.
template <typename CharT, typename Traits = std::char_traits<CharT>,
          typename Alloc = std::allocator<CharT>>
class TruncatingStringBuf : public std::basic_streambuf<CharT, Traits> {
 public:
  using char_type = CharT;
  using traits_type = Traits;
  using int_type = typename Traits::int_type;
  using pos_type = typename Traits::pos_type;
  using off_type = typename Traits::off_type;
  using string_type = std::basic_string<CharT, Traits, Alloc>;

  TruncatingStringBuf() = default;
  ~TruncatingStringBuf() override = default;

  const string_type& str() const { return text_; }

 protected:
  pos_type seekoff(off_type off, std::ios_base::seekdir dir,
                   std::ios_base::openmode which = std::ios_base::in | std::ios_base::out) override {
    const bool in = (which & std::ios_base::in) != 0;
    const bool out = (which & std::ios_base::out) != 0;
    if (!in && !out) return pos_type(off_type(-1));
    if (out) {
      const off_type target = Target(off, dir, off_type(write_), off_type(write_));
      if (target < 0) {
        write_ = pos_type(0);
      } else {
        write_ = pos_type(target);
      }
      text_.resize(static_cast<size_t>(off_type(write_)), CharT());
      if (off_type(read_) > off_type(write_)) read_ = write_;
    }
    if (in) {
      off_type target = Target(off, dir, off_type(read_), off_type(text_.size()));
      if (target < 0) target = 0;
      if (target > off_type(write_)) target = off_type(write_);
      read_ = pos_type(target);
      return read_;
    }
    return write_;
  }

  pos_type seekpos(pos_type pos,
                   std::ios_base::openmode which = std::ios_base::in | std::ios_base::out) override {
    return seekoff(off_type(pos), std::ios_base::beg, which);
  }

  std::streamsize showmanyc() override {
    return static_cast<std::streamsize>(text_.size()) - static_cast<std::streamsize>(read_);
  }

  std::streamsize xsgetn(CharT* s, std::streamsize n) override {
    const std::streamsize left = showmanyc();
    const std::streamsize count = n < left ? n : left;
    if (count <= 0) return 0;
    traits_type::copy(s, text_.data() + static_cast<size_t>(off_type(read_)),
                      static_cast<size_t>(count));
    read_ += count;
    return count;
  }

  int_type underflow() override {
    if (showmanyc() <= 0) return traits_type::eof();
    return traits_type::to_int_type(text_[static_cast<size_t>(off_type(read_))]);
  }

  int_type uflow() override {
    const int_type c = underflow();
    if (!traits_type::eq_int_type(c, traits_type::eof())) read_ += 1;
    return c;
  }

  std::streamsize xsputn(const CharT* s, std::streamsize n) override {
    text_.append(s, static_cast<size_t>(n));
    write_ = pos_type(off_type(text_.size()));
    return n;
  }

  int_type overflow(int_type c = traits_type::eof()) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    text_.push_back(traits_type::to_char_type(c));
    write_ = pos_type(off_type(text_.size()));
    return c;
  }

 private:
  // The absolute target of a seek; an unknown origin keeps `current`.
  static off_type Target(off_type off, std::ios_base::seekdir dir, off_type current,
                         off_type end) {
    if (dir == std::ios_base::beg) return off;
    if (dir == std::ios_base::cur) return current + off;
    if (dir == std::ios_base::end) return end + off;
    return current;
  }

  string_type text_;
  pos_type read_ = pos_type(0);
  pos_type write_ = pos_type(0);
};

// A text stream over one TruncatingStringBuf.
class TruncatingStringStream : public std::iostream {
 public:
  TruncatingStringStream() : std::iostream(nullptr) { init(&buf_); }
  ~TruncatingStringStream() override = default;

  TruncatingStringStream(const TruncatingStringStream&) = delete;
  TruncatingStringStream& operator=(const TruncatingStringStream&) = delete;

  const std::string& str() const { return buf_.str(); }

 private:
  TruncatingStringBuf<char> buf_;
};

}  // namespace core
