#include "ThreadConversion.h"

namespace telvan::application::medra {

namespace {
thread_local ConversionMark t_mark;
}  // namespace

const ConversionMark& ThreadConversion() { return t_mark; }

ThreadConversionScope::ThreadConversionScope(ConversionMark mark) : m_outer(std::move(t_mark)) {
    t_mark = std::move(mark);
}

ThreadConversionScope::~ThreadConversionScope() { t_mark = std::move(m_outer); }

}  // namespace telvan::application::medra
