/*
 * Forwards every public call to a MedraConverterImpl built with the default component factory,
 * which holds all of the conversion's state.
 */
#include "MedraConverter.h"

#include "ComponentFactory.h"
#include "MedraConverterImpl.h"
#include "ThreadConversion.h"

namespace telvan::application::medra {

MedraConverter::MedraConverter()
    : m_impl(std::make_unique<MedraConverterImpl>(MakeDefaultComponentFactory())) {}

MedraConverter::~MedraConverter() = default;

void MedraConverter::Setup(const InputConfig& input, const OutputConfig& output,
                           const void* userData, const EventCallback& callback) {
    m_impl->Setup(input, output, userData, callback);
}

void MedraConverter::Start() { m_impl->Start(); }
void MedraConverter::Pause() { m_impl->Pause(); }
void MedraConverter::Close() { m_impl->Close(); }
void MedraConverter::Wait() { m_impl->Wait(); }

std::string MedraConverter::InputOfCallingThread() {
    const ConversionMark& mark = ThreadConversion();
    // An empty mark means the calling thread works for no conversion, so an empty string is
    // returned.
    return mark ? *mark : std::string();
}

}  // namespace telvan::application::medra
