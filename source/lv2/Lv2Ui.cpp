#include "lv2/Lv2Ui.h"

#include "framework/qma_base_processor.h"
#include "framework/qma_juce_compat.h"
#include "framework/qma_gui_menu.h"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/urid/urid.h>

#include <X11/Xlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>


// The window runs inside its host's process, which JUCE's helpers would fork: its X11 code asks
// gsettings and dconf for the desktop's scale and theme, its native file dialogs run zenity, and
// its splash screen (never shown) can open a browser. The linker sends JUCE's calls of these here
// (--wrap in cmake/TarnwickLv2Ui.cmake): no helper program runs, so JUCE takes the scale and theme
// from the X server alone, and a web page opens through a spawned opener.
extern "C"
{
    bool __wrap__ZN4juce12ChildProcess5startERKNS_6StringEi(juce::ChildProcess*, const juce::String&, int)
    {
        return false;
    }

    bool __wrap__ZN4juce12ChildProcess5startERKNS_11StringArrayEi(juce::ChildProcess*, const juce::StringArray&, int)
    {
        return false;
    }

    bool __wrap__ZNK4juce3URL22launchInDefaultBrowserEv(const juce::URL* url)
    {
        QMA::openWithDesktop(url->toString(true));
        return true;
    }
}

namespace QMA
{
namespace Lv2Ui
{
namespace
{
/** Runs JUCE's pending messages on the calling thread, the host's UI thread. */
void dispatchPendingMessages()
{
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    // Bounded, so that a flood of messages cannot hold the host's UI thread; the rest wait for
    // the next idle call.
    for (int i = 0; i < 1000 && juce::dispatchNextMessageOnSystemQueue(true); ++i)
    {
    }
}

/** JUCE names its windows' protocols and states with atoms it looks up only if they exist, and
    sets or reads the properties all the same; on an X server without a window manager (a bare
    Xvfb, a kiosk) they do not, the server refuses the request, and Xlib's default error handler
    ends the host. Creating them first, as any window manager does, avoids that. */
void createWindowProtocolAtoms()
{
    if (auto* display = XOpenDisplay(nullptr))
    {
        // JUCE 8 also reads _NET_WM_STATE unasked.
        char* names[] = { const_cast<char*>("WM_PROTOCOLS"),
                          const_cast<char*>("WM_TAKE_FOCUS"),
                          const_cast<char*>("WM_DELETE_WINDOW"),
                          const_cast<char*>("WM_CHANGE_STATE"),
                          const_cast<char*>("WM_STATE"),
                          const_cast<char*>("_NET_WM_STATE"),
                          const_cast<char*>("_NET_WM_STATE_HIDDEN") };
        Atom atoms[std::size(names)]{};
        XInternAtoms(display, names, (int) std::size(names), False, atoms);
        XCloseDisplay(display);
    }
}

/** JUCE, kept alive while any window of this binary is; the host's UI thread is its message
    thread. */
struct JuceSession
{
    JuceSession()
    {
        createWindowProtocolAtoms();
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    }
    juce::ScopedJuceInitialiser_GUI initialiser;
};

template <typename Data> Data* findFeature(const LV2_Feature* const* features, const char* uri)
{
    if (features != nullptr)
        for (auto* const* f = features; *f != nullptr; ++f)
            if (std::strcmp((*f)->URI, uri) == 0)
                return static_cast<Data*>((*f)->data);
    return nullptr;
}

/** What the host says about the audio it runs, for the host information. */
struct HostOptions
{
    double sampleRate = 0.0;
    int blockSize = 0;
};

HostOptions readOptions(const LV2_Feature* const* features)
{
    HostOptions result;
    const auto* map = findFeature<LV2_URID_Map>(features, LV2_URID__map);
    const auto* options = findFeature<const LV2_Options_Option>(features, LV2_OPTIONS__options);
    if (map == nullptr || options == nullptr)
        return result;

    const auto urid = [map](const char* uri) { return map->map(map->handle, uri); };
    const auto atomFloat = urid(LV2_ATOM__Float), atomDouble = urid(LV2_ATOM__Double);
    const auto atomInt = urid(LV2_ATOM__Int), atomLong = urid(LV2_ATOM__Long);
    const auto number = [&](const LV2_Options_Option& o) -> double
    {
        if (o.value == nullptr)
            return 0.0;
        if (o.type == atomFloat && o.size == sizeof(float))
            return *static_cast<const float*>(o.value);
        if (o.type == atomDouble && o.size == sizeof(double))
            return *static_cast<const double*>(o.value);
        if (o.type == atomInt && o.size == sizeof(std::int32_t))
            return *static_cast<const std::int32_t*>(o.value);
        if (o.type == atomLong && o.size == sizeof(std::int64_t))
            return (double) *static_cast<const std::int64_t*>(o.value);
        return 0.0;
    };

    const auto sampleRate = urid(LV2_PARAMETERS__sampleRate);
    const auto nominalBlock = urid(LV2_BUF_SIZE__nominalBlockLength);
    const auto maximumBlock = urid(LV2_BUF_SIZE__maxBlockLength);
    int nominal = 0, maximum = 0;
    for (auto* o = options; o->key != 0; ++o)
    {
        const auto value = number(*o);
        if (!std::isfinite(value) || value < 0.0 || value > 1.0e9)
            continue;
        if (o->key == sampleRate)
            result.sampleRate = value;
        else if (o->key == nominalBlock)
            nominal = (int) value;
        else if (o->key == maximumBlock)
            maximum = (int) value;
    }
    // The block the host usually runs, as other formats report it; else its largest.
    result.blockSize = nominal > 0 ? nominal : maximum;
    return result;
}

class Instance;

/** Hears one mirror parameter: what the user does on the window goes to the host's port. */
struct PortWriter final : juce::AudioProcessorParameter::Listener
{
    PortWriter(Instance& owner, int index) : instance(owner), parameterIndex(index) {}
    void parameterValueChanged(int, float newValue) override;
    void parameterGestureChanged(int, bool gestureIsStarting) override;

    Instance& instance;
    int parameterIndex;
};

class Instance
{
public:
    Instance(Lv2UiProduct& productToUse, const char* pluginUri, LV2UI_Write_Function write,
             LV2UI_Controller controllerToUse, LV2UI_Widget parent, const LV2_Feature* const* features)
        : product(productToUse), writeFunction(write), controller(controllerToUse),
          resize(findFeature<const LV2UI_Resize>(features, LV2_UI__resize)),
          touch(findFeature<const LV2UI_Touch>(features, LV2_UI__touch))
    {
        processor = createLv2Mirror(product, pluginUri, features);
        if (processor == nullptr)
            return;

        for (int i = 0; i < processor->numParameters; ++i)
        {
            if (auto* parameter = parameterAt(i))
            {
                writers.push_back(std::make_unique<PortWriter>(*this, i));
                parameter->addListener(writers.back().get());
                product.parameterMirrored(*processor, i, parameter->getValue());
            }
        }

        editor.reset(processor->createEditorIfNeeded());
        if (editor == nullptr)
            return;
        editor->addToDesktop(0, parent);
        editor->setVisible(true);
        reportSize();
    }

    ~Instance()
    {
        for (int i = 0; i < (int) writers.size(); ++i)
            if (auto* parameter = parameterAt(writers[(size_t) i]->parameterIndex))
                parameter->removeListener(writers[(size_t) i].get());
        editor.reset();
        processor.reset();
    }

    /** Whether the window is there for the host to embed: without an X server it is not. */
    bool isOpen() const { return editor != nullptr && editor->getPeer() != nullptr && widget() != nullptr; }

    LV2UI_Widget widget() const { return editor != nullptr ? editor->getWindowHandle() : nullptr; }

    void portEvent(std::uint32_t port, std::uint32_t size, std::uint32_t format, const void* buffer)
    {
        // Control and meter ports only: a float in the port's own unit.
        if (format != 0 || size != sizeof(float) || buffer == nullptr)
            return;
        const auto value = *static_cast<const float*>(buffer);
        if (std::isnan(value))
            return;

        const auto index = product.parameterOfPort(port);
        if (index < 0)
        {
            product.outputPortChanged(*processor, port, value);
            return;
        }
        // Hosts hand a window's own writes back to it a little later. While the user holds a
        // knob, such a value is older than what the window has since written and would pull the
        // knob back, and through the Gain-Output link bend the other knob's next step; so a value
        // this gesture wrote is taken for its echo and dropped. Any other value (automation) is
        // the host's and moves its knob, as in the other formats.
        if (gesturesHeld > 0)
        {
            const auto& written = writtenInGesture[(size_t) index];
            if (std::any_of(written.begin(), written.end(), [value](float w) { return DSP::exactlyEqual(w, value); }))
                return;
        }
        if (auto* parameter = parameterAt(index))
        {
            // What the host says is what its port holds already; it goes nowhere back.
            const juce::ScopedValueSetter<int> hearing(parameterFromHost, index);
            parameter->setValueNotifyingHost(product.rawFromPort(port, value));
        }
    }

    int idle()
    {
        dispatchPendingMessages();
        reportSize();
        return 0;
    }

    void parameterChanged(int index, float raw)
    {
        product.parameterMirrored(*processor, index, raw);
        if (index == parameterFromHost)
            return;
        const auto port = product.portOfParameter(index);
        const auto value = product.portFromRaw(port, raw);
        if (gesturesHeld > 0)
            writtenInGesture[(size_t) index].push_back(value);
        writeFunction(controller, port, sizeof(float), 0, &value);
    }

    void gestureChanged(int index, bool starting)
    {
        if (index == parameterFromHost)
            return;
        gesturesHeld = std::max(0, gesturesHeld + (starting ? 1 : -1));
        if (gesturesHeld == 0)
            for (auto& written : writtenInGesture)
                written.clear();
        if (touch != nullptr && touch->touch != nullptr)
            touch->touch(touch->handle, product.portOfParameter(index), starting);
    }

private:
    juce::AudioProcessorParameter* parameterAt(int index) const
    {
        return processor->valueTreeState.getParameter(processor->parameterIds[(size_t) index]);
    }

    /** Tells the host the window's size in pixels once it has changed: the settings menu's sizes
        scale the whole window. */
    void reportSize()
    {
        auto* peer = editor != nullptr ? editor->getPeer() : nullptr;
        if (peer == nullptr)
            return;
        const auto size = peer->getBounds().withZeroOrigin();
        if (size == reportedSize)
            return;
        reportedSize = size;
        if (resize != nullptr && resize->ui_resize != nullptr)
            resize->ui_resize(resize->handle, size.getWidth(), size.getHeight());
    }

    // First, so that JUCE stays up until everything below has gone.
    juce::SharedResourcePointer<JuceSession> session;
    Lv2UiProduct& product;
    LV2UI_Write_Function writeFunction;
    LV2UI_Controller controller;
    const LV2UI_Resize* resize;
    const LV2UI_Touch* touch;
    std::unique_ptr<BaseProcessor> processor;
    std::vector<std::unique_ptr<PortWriter>> writers;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    int parameterFromHost = -1;
    /** User gestures begun and not yet ended, and each port's values written since the first
        began. */
    int gesturesHeld = 0;
    std::array<std::vector<float>, BaseProcessor::maxParameters> writtenInGesture;
    juce::Rectangle<int> reportedSize;
};

void PortWriter::parameterValueChanged(int, float newValue)
{
    instance.parameterChanged(parameterIndex, newValue);
}

void PortWriter::parameterGestureChanged(int, bool gestureIsStarting)
{
    instance.gestureChanged(parameterIndex, gestureIsStarting);
}

Lv2UiProduct& (*productOfBinary)() = nullptr;

LV2UI_Handle instantiate(const LV2UI_Descriptor*, const char* pluginUri, const char*, LV2UI_Write_Function write,
                         LV2UI_Controller controller, LV2UI_Widget* widget, const LV2_Feature* const* features)
{
    auto* parent = findFeature<void>(features, LV2_UI__parent);
    if (productOfBinary == nullptr || pluginUri == nullptr || write == nullptr || widget == nullptr ||
        parent == nullptr)
        return nullptr;

    auto instance = std::make_unique<Instance>(productOfBinary(), pluginUri, write, controller, parent, features);
    if (!instance->isOpen())
        return nullptr;
    *widget = instance->widget();
    return instance.release();
}

void cleanup(LV2UI_Handle handle)
{
    delete static_cast<Instance*>(handle);
}

void portEvent(LV2UI_Handle handle, std::uint32_t port, std::uint32_t size, std::uint32_t format, const void* buffer)
{
    static_cast<Instance*>(handle)->portEvent(port, size, format, buffer);
}

int idle(LV2UI_Handle handle)
{
    return static_cast<Instance*>(handle)->idle();
}

const void* extensionData(const char* uri)
{
    static const LV2UI_Idle_Interface idleInterface{ idle };
    // Only what the description lists: a linter checks that nothing else answers.
    if (uri != nullptr && std::strcmp(uri, LV2_UI__idleInterface) == 0)
        return &idleInterface;
    return nullptr;
}
} // namespace
} // namespace Lv2Ui

std::unique_ptr<BaseProcessor> createLv2Mirror(Lv2UiProduct& product, const char* pluginUri,
                                               const LV2_Feature* const* features)
{
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_LV2);
    juce::PluginHostType::jucePlugInClientCurrentWrapperType = juce::AudioProcessor::wrapperType_LV2;
    auto processor = product.createProcessor(pluginUri);
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
    if (processor == nullptr)
        return nullptr;

    // No host calls the mirror's programs at start-up; the first choice in the window counts.
    processor->ignoreNextProgramChange = false;
    const auto options = Lv2Ui::readOptions(features);
    processor->sampleRate = options.sampleRate;
    processor->blockSize = options.blockSize;
    processor->numInputChannels = product.numChannels(pluginUri);
    processor->numOutputChannels = product.numChannels(pluginUri);
    return processor;
}

LV2UI_Descriptor makeLv2UiDescriptor(const char* uiUri, Lv2UiProduct& (*product)())
{
    Lv2Ui::productOfBinary = product;
    return { uiUri, Lv2Ui::instantiate, Lv2Ui::cleanup, Lv2Ui::portEvent, Lv2Ui::extensionData };
}
} // namespace QMA
