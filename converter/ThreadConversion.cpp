#include "ThreadConversion.h"

namespace telvan::application::medra {

namespace {
// A plain pointer to the mark held by the innermost scope on this thread. A
// thread-local object with a destructor would be run down at the thread's
// exit, and MinGW's emulated thread-local storage in a DLL is known to be
// able to free the storage before that destructor runs; a pointer has
// nothing to run down.
thread_local const ConversionMark* t_mark = nullptr;
const ConversionMark kNoMark;
}  // namespace

const ConversionMark& ThreadConversion() { return t_mark != nullptr ? *t_mark : kNoMark; }

ThreadConversionScope::ThreadConversionScope(ConversionMark mark) : m_mark(std::move(mark)), m_outer(t_mark) {
    t_mark = &m_mark;
}

ThreadConversionScope::~ThreadConversionScope() { t_mark = m_outer; }

}  // namespace telvan::application::medra
