// A small LV2 host for the window binary: it loads Tarnwick_ui.so as a host does, embeds the
// window in an X window of its own, moves the mouse on it with X events and plays the plug-in's
// side of the port protocol. No JUCE here: what the tests see is what a host sees.
// They need an X display and skip without one; CTest runs them under xvfb-run.

#include "lv2/TarnwickLv2Ports.h"

#include "support/lv2_urid_map.h"

#include <gtest/gtest.h>

#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/atom/atom.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <thread>
#include <vector>

using namespace QMA;
namespace Ports = QMA::TarnwickLv2;

namespace
{
struct Write
{
    std::uint32_t port;
    float value;
};

struct Touch
{
    std::uint32_t port;
    bool grabbed;
};

/** What a host hears from one window. */
struct Controller
{
    std::vector<Write> writes;
    std::vector<Touch> touches;
    std::vector<std::pair<int, int>> sizes;
    int badWrites = 0;
    /** The ports whose written values this host hands back to the window a step late, as hosts
        that send a window every control's changes do, each port in its own time. */
    std::vector<std::uint32_t> echoesLate;
    size_t echoed = 0, toEcho = 0;
    /** A value the host sets on a port of its own accord after the window's nth event. */
    int events = 0, automateAfterEvent = -1;
    std::uint32_t automatedPort = 0;
    float automatedValue = 0.0f;
    LV2UI_Touch touchFeature{};
    LV2UI_Resize resizeFeature{};

    /** Forgets what was heard; the features stay. */
    void clear()
    {
        writes.clear();
        touches.clear();
        sizes.clear();
        badWrites = 0;
    }

    std::vector<float> valuesOf(std::uint32_t port) const
    {
        std::vector<float> values;
        for (const auto& w : writes)
            if (w.port == port)
                values.push_back(w.value);
        return values;
    }
};

void writeToPort(LV2UI_Controller controller, std::uint32_t port, std::uint32_t size, std::uint32_t protocol,
                 const void* buffer)
{
    auto& c = *static_cast<Controller*>(controller);
    if (size != sizeof(float) || protocol != 0)
        ++c.badWrites;
    else
        c.writes.push_back({ port, *static_cast<const float*>(buffer) });
}

/** The window binary, loaded once for the whole program as a host keeps it. */
struct Binary
{
    void* library = nullptr;
    const LV2UI_Descriptor* descriptor = nullptr;
    const LV2UI_Idle_Interface* idle = nullptr;

    bool load()
    {
        library = dlopen(TARNWICK_LV2UI_BINARY, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr)
            return false;
        auto entry = reinterpret_cast<LV2UI_DescriptorFunction>(dlsym(library, "lv2ui_descriptor"));
        descriptor = entry != nullptr ? entry(0) : nullptr;
        idle = descriptor != nullptr
                   ? static_cast<const LV2UI_Idle_Interface*>(descriptor->extension_data(LV2_UI__idleInterface))
                   : nullptr;
        return idle != nullptr;
    }

    void unload()
    {
        if (library != nullptr)
            dlclose(library);
        *this = {};
    }
};


constexpr int leftButton = Button1, rightButton = Button3;

class Lv2UiWindow : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // A settings file of the window's own, so that no user's choices move the tests.
        char folder[] = "/tmp/tarnwick-lv2ui-XXXXXX";
        if (mkdtemp(folder) != nullptr)
        {
            home = folder;
            setenv("HOME", folder, 1);
            setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
        }
    }

    static void TearDownTestSuite()
    {
        if (!home.empty())
            std::system(("rm -rf '" + home + "'").c_str());
    }

    void SetUp() override
    {
        if (std::getenv("DISPLAY") == nullptr)
            GTEST_SKIP() << "no X display";
        // Xlib's own error handler stays, which ends the program on any refused request, as in
        // a host without a handler of its own (lv2lint); xvfb-run's server has no window manager.
        // One connection for the whole program, as a host keeps: an X server without clients
        // resets itself, and refuses the next one meanwhile.
        if (display == nullptr)
            display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        if (binary.descriptor == nullptr)
        {
            ASSERT_TRUE(binary.load()) << dlerror();
        }

        parent = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1000, 148, 0, 0, 0);
        XMapWindow(display, parent);
        XSync(display, False);
    }

    void TearDown() override
    {
        for (auto* ui : instances)
            binary.descriptor->cleanup(ui);
        instances.clear();
        if (parent != 0)
            XDestroyWindow(display, parent);
    }

    /** What a host offers a window: everything this one can, only what the window requires (as
        lv2lint does), or not even that. */
    enum class Offer
    {
        everything,
        requiredOnly,
        noParent
    };

    /** Opens a window for the plug-in of this URI. */
    LV2UI_Handle open(Controller& controller, const char* pluginUri = Ports::stereoUri, Offer offer = Offer::everything)
    {
        const float sampleRate = 48000.0f;
        const std::int32_t blockLength = 256;
        const LV2_Options_Option options[] = {
            { LV2_OPTIONS_INSTANCE, 0, map(LV2_PARAMETERS__sampleRate), sizeof(float), map(LV2_ATOM__Float),
              &sampleRate },
            { LV2_OPTIONS_INSTANCE, 0, map(LV2_BUF_SIZE__nominalBlockLength), sizeof(blockLength), map(LV2_ATOM__Int),
              &blockLength },
            { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
        };
        controller.touchFeature = { &controller, [](LV2UI_Feature_Handle h, std::uint32_t port, bool grabbed) {
                                       static_cast<Controller*>(h)->touches.push_back({ port, grabbed });
                                   } };
        controller.resizeFeature = { &controller, [](LV2UI_Feature_Handle h, int width, int height)
                                     {
                                         static_cast<Controller*>(h)->sizes.emplace_back(width, height);
                                         return 0;
                                     } };
        const LV2_Feature parentFeature{ LV2_UI__parent, reinterpret_cast<void*>(parent) };
        const LV2_Feature mapFeature{ LV2_URID__map, &map.feature };
        const LV2_Feature optionsFeature{ LV2_OPTIONS__options, const_cast<LV2_Options_Option*>(options) };
        const LV2_Feature touchFeature{ LV2_UI__touch, &controller.touchFeature };
        const LV2_Feature resizeFeature{ LV2_UI__resize, &controller.resizeFeature };
        const LV2_Feature idleFeature{ LV2_UI__idleInterface, nullptr };
        const LV2_Feature* everything[] = { &mapFeature,    &optionsFeature, &touchFeature, &resizeFeature,
                                            &parentFeature, &idleFeature,    nullptr };
        const LV2_Feature* requiredOnly[] = { &parentFeature, &idleFeature, nullptr };
        const LV2_Feature* noParent[] = { &mapFeature, &idleFeature, nullptr };
        const auto* features = offer == Offer::everything     ? everything
                               : offer == Offer::requiredOnly ? requiredOnly
                                                              : noParent;
        if (offer != Offer::everything)
            controller.touchFeature = {}, controller.resizeFeature = {};

        LV2UI_Widget widget = nullptr;
        auto* ui = binary.descriptor->instantiate(binary.descriptor, pluginUri, "/nonexistent/Tarnwick.lv2/",
                                                  writeToPort, &controller, &widget, features);
        if (ui != nullptr)
        {
            instances.push_back(ui);
            window = (Window) reinterpret_cast<std::uintptr_t>(widget);
            active = &controller;
            activeUi = ui;
            settled(0, 0, 1000, 148);
        }
        return ui;
    }

    void close(LV2UI_Handle ui)
    {
        binary.descriptor->cleanup(ui);
        instances.erase(std::find(instances.begin(), instances.end(), ui));
    }

    /** The host's UI loop for a while: idle calls a few milliseconds apart. */
    void idleFor(int milliseconds)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        do
        {
            for (auto* ui : instances)
                binary.idle->idle(ui);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        } while (std::chrono::steady_clock::now() < end);
    }

    void portEvent(LV2UI_Handle ui, std::uint32_t port, float value)
    {
        binary.descriptor->port_event(ui, port, sizeof(float), 0, &value);
    }

    void send(XEvent& event)
    {
        XSendEvent(display, window, False, 0, &event);
        XFlush(display);
        idleFor(20);
        auto& host = *active;
        if (++host.events == host.automateAfterEvent)
            portEvent(activeUi, host.automatedPort, host.automatedValue);

        // What was written before this event comes back now, each value once, in order.
        const auto end = host.toEcho;
        host.toEcho = host.writes.size();
        for (; host.echoed < end; ++host.echoed)
        {
            const auto& w = host.writes[host.echoed];
            if (std::find(host.echoesLate.begin(), host.echoesLate.end(), w.port) != host.echoesLate.end())
                portEvent(activeUi, w.port, w.value);
        }
    }

    void button(int x, int y, int which, bool press)
    {
        XEvent e{};
        e.xbutton = { press ? ButtonPress : ButtonRelease,
                      0,
                      True,
                      display,
                      window,
                      DefaultRootWindow(display),
                      None,
                      time += 30,
                      x,
                      y,
                      x,
                      y,
                      press ? 0u : (which == leftButton ? (unsigned) Button1Mask : (unsigned) Button3Mask),
                      (unsigned) which,
                      True };
        send(e);
    }

    void motion(int x, int y, int which)
    {
        XEvent e{};
        e.xmotion = { MotionNotify,
                      0,
                      True,
                      display,
                      window,
                      DefaultRootWindow(display),
                      None,
                      time += 30,
                      x,
                      y,
                      x,
                      y,
                      which == leftButton ? (unsigned) Button1Mask : (unsigned) Button3Mask,
                      NotifyNormal,
                      True };
        send(e);
    }

    /** A press, four steps to the offset and a release, well apart from any earlier click, on
        the window opened last; returns once its host has heard the gesture end (or after three
        seconds, as a loaded machine may deliver the events late). */
    void drag(int x, int y, int dx, int dy, int which)
    {
        // The end of a gesture is what the host hears last: its touch, or without one the value.
        const auto heard = [this]
        {
            return active->touchFeature.touch == nullptr
                       ? (long) active->writes.size()
                       : (long) std::count_if(active->touches.begin(), active->touches.end(),
                                              [](auto& t) { return !t.grabbed; });
        };
        const auto before = heard();
        time += 1000;
        button(x, y, which, true);
        for (int step = 1; step <= 4; ++step)
            motion(x + dx * step / 4, y + dy * step / 4, which);
        button(x + dx, y + dy, which, false);
        for (int round = 0; round < 60 && heard() == before; ++round)
            idleFor(50);
        idleFor(50);
    }

    void click(int x, int y) { drag(x, y, 0, 0, leftButton); }

    /** The pixels of an area once they differ from these (or after three seconds) and the window
        has stopped repainting them: a loaded machine may run the window's timers late. */
    std::vector<unsigned long> changedFrom(const std::vector<unsigned long>& before, int x, int y, int w, int h)
    {
        for (int round = 0; round < 60 && pixels(x, y, w, h) == before; ++round)
            idleFor(50);
        return settled(x, y, w, h);
    }

    /** Whether an area comes to show these pixels within three seconds. */
    bool comesBack(const std::vector<unsigned long>& expected, int x, int y, int w, int h)
    {
        for (int round = 0; round < 60; ++round)
        {
            if (pixels(x, y, w, h) == expected)
                return true;
            idleFor(50);
        }
        return false;
    }

    /** The pixels of an area once the window shows it and has stopped repainting it (or after two
        seconds). */
    std::vector<unsigned long> settled(int x, int y, int w, int h)
    {
        auto last = pixels(x, y, w, h);
        for (int unchanged = 0, round = 0; unchanged < 3 && round < 40; ++round)
        {
            idleFor(50);
            auto now = pixels(x, y, w, h);
            unchanged = now == last && !now.empty() ? unchanged + 1 : 0;
            last = std::move(now);
        }
        return last;
    }

    /** The window's pixels in an area of the panel. */
    std::vector<unsigned long> pixels(int x, int y, int w, int h)
    {
        std::vector<unsigned long> result;
        // Only a window on the screen has pixels; asking another is an error that ends the program.
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display, window, &attributes) == 0 || attributes.map_state != IsViewable)
            return result;
        if (auto* image = XGetImage(display, window, x, y, (unsigned) w, (unsigned) h, AllPlanes, ZPixmap))
        {
            for (int j = 0; j < h; ++j)
                for (int i = 0; i < w; ++i)
                    result.push_back(XGetPixel(image, i, j));
            XDestroyImage(image);
        }
        return result;
    }

    static inline std::string home;
    static inline Binary binary;
    static inline Display* display = nullptr;
    UridMap map;
    Window parent = 0;
    Window window = 0;
    Controller* active = nullptr;
    LV2UI_Handle activeUi = nullptr;
    Time time = 1000;
    std::vector<LV2UI_Handle> instances;
};

struct GainKnob
{
    static constexpr int x = 279, y = 70;
};
struct OutputKnob
{
    static constexpr int x = 686, y = 70;
};
// A full turn is 215 pixels at the default sensitivity.
constexpr float turnPerPixel = 1.0f / 215.0f;
constexpr int fifthOfATurn = 43;
constexpr float gainDefault = 0.5f, outputDefault = 0.611f;
} // namespace

TEST_F(Lv2UiWindow, AKnobOrSwitchWritesItsPortInItsOwnUnitInsideATouchGesture)
{
    Controller host;
    ASSERT_NE(open(host), nullptr);
    ASSERT_TRUE(host.writes.empty()) << "opening the window sets nothing";

    struct Case
    {
        const char* what;
        int x, y, dy;
        std::uint32_t port;
        float expected;
    };
    const Case cases[] = {
        { "Gain a fifth of a turn up, in dB", GainKnob::x, GainKnob::y, -fifthOfATurn, Ports::gain,
          Ports::portFromRaw(Ports::gain, gainDefault + 0.2f) },
        { "Attack a fifth of a turn down, in ms", 484, 70, fifthOfATurn, Ports::attack,
          Ports::portFromRaw(Ports::attack, 0.5f - 0.2f) },
        { "Power switched off", 74, 58, 0, Ports::power, 0.0f },
    };
    for (const auto& c : cases)
    {
        host.clear();
        drag(c.x, c.y, 0, c.dy, leftButton);
        idleFor(50);
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(host.writes.empty());
        EXPECT_EQ(host.badWrites, 0);
        for (const auto& w : host.writes)
            EXPECT_EQ(w.port, c.port);
        EXPECT_NEAR(host.writes.back().value, c.expected, 1.0e-3f);
        ASSERT_EQ(host.touches.size(), 2u);
        EXPECT_EQ(host.touches.front().port, c.port);
        EXPECT_TRUE(host.touches.front().grabbed);
        EXPECT_FALSE(host.touches.back().grabbed);
    }
}

TEST_F(Lv2UiWindow, TheRightDragOnGainWritesGainAndOutputTheOppositeWay)
{
    Controller host;
    ASSERT_NE(open(host), nullptr);
    drag(GainKnob::x, GainKnob::y, 0, -fifthOfATurn, rightButton);
    idleFor(50);

    const auto gain = host.valuesOf(Ports::gain);
    const auto output = host.valuesOf(Ports::output);
    ASSERT_FALSE(gain.empty());
    ASSERT_FALSE(output.empty());
    EXPECT_NEAR(gain.back(), Ports::portFromRaw(Ports::gain, gainDefault + 0.2f), 1.0e-3f);
    EXPECT_NEAR(output.back(), Ports::portFromRaw(Ports::output, outputDefault - 0.2f), 1.0e-3f);
    for (const auto port : { Ports::gain, Ports::output })
    {
        const auto grabs = std::count_if(host.touches.begin(), host.touches.end(),
                                         [port](const Touch& t) { return t.port == port && t.grabbed; });
        const auto releases = std::count_if(host.touches.begin(), host.touches.end(),
                                            [port](const Touch& t) { return t.port == port && !t.grabbed; });
        EXPECT_GE(grabs, 1) << port;
        EXPECT_EQ(grabs, releases) << port;
    }
}

TEST_F(Lv2UiWindow, AHostHandingWrittenValuesBackLateBendsNoDrag)
{
    // Gain alone or Output alone coming back late would each bend the link's steps one way.
    const std::vector<std::uint32_t> echoes[] = { { Ports::gain }, { Ports::output }, { Ports::gain, Ports::output } };
    for (const auto& ports : echoes)
    {
        Controller host;
        host.echoesLate = ports;
        auto* ui = open(host);
        ASSERT_NE(ui, nullptr);
        drag(GainKnob::x, GainKnob::y, 0, -fifthOfATurn, rightButton);
        drag(OutputKnob::x, OutputKnob::y, 0, fifthOfATurn, leftButton);

        SCOPED_TRACE(ports.size() == 2 ? "both" : ports[0] == Ports::gain ? "Gain" : "Output");
        const auto gain = host.valuesOf(Ports::gain);
        const auto output = host.valuesOf(Ports::output);
        ASSERT_FALSE(gain.empty());
        ASSERT_FALSE(output.empty());
        EXPECT_NEAR(gain.back(), Ports::portFromRaw(Ports::gain, gainDefault + 0.2f), 1.0e-3f);
        EXPECT_NEAR(output.back(), Ports::portFromRaw(Ports::output, outputDefault - 0.4f), 1.0e-3f);
        close(ui);
    }
}

TEST_F(Lv2UiWindow, AutomationOfOutputDuringTheRightDragOnGainWinsAndTheLinkStepsOnFromIt)
{
    Controller host;
    host.echoesLate = { Ports::gain, Ports::output };
    ASSERT_NE(open(host), nullptr);
    // Press and two of the four steps (to 21 pixels), then the host sets Output; the rest follows.
    host.events = 0;
    host.automateAfterEvent = 3;
    host.automatedPort = Ports::output;
    host.automatedValue = Ports::portFromRaw(Ports::output, 0.3f);
    drag(GainKnob::x, GainKnob::y, 0, -fifthOfATurn, rightButton);

    const auto output = host.valuesOf(Ports::output);
    ASSERT_FALSE(output.empty());
    EXPECT_NEAR(output.back(), Ports::portFromRaw(Ports::output, 0.3f - (fifthOfATurn - 21) * turnPerPixel), 1.0e-3f);
    EXPECT_NEAR(host.valuesOf(Ports::gain).back(), Ports::portFromRaw(Ports::gain, gainDefault + 0.2f), 1.0e-3f);
}

TEST_F(Lv2UiWindow, HostValuesMoveTheKnobsAndGoNowhereBack)
{
    Controller host;
    auto* ui = open(host);
    ASSERT_NE(ui, nullptr);
    const auto gainKnobBefore = settled(242, 33, 74, 74);

    // Every control at once, as a host does after opening a window or loading a preset; out of
    // range and NaN as a careless host might.
    const std::pair<std::uint32_t, float> values[] = {
        { Ports::power, 1.0f },  { Ports::limit, 0.0f },     { Ports::link, 1.0f },   { Ports::gain, 10.0f },
        { Ports::ratio, 0.25f }, { Ports::attack, 2000.0f }, { Ports::release, NAN }, { Ports::output, -6.0f },
    };
    for (const auto& [port, value] : values)
        portEvent(ui, port, value);
    idleFor(200);
    EXPECT_TRUE(host.writes.empty()) << host.writes.size() << " writes, the first to port " << host.writes[0].port;
    EXPECT_TRUE(host.touches.empty());
    EXPECT_NE(changedFrom(gainKnobBefore, 242, 33, 74, 74), gainKnobBefore) << "the Gain knob shows the host's value";

    // The next move starts where the host left each knob.
    drag(GainKnob::x, GainKnob::y, 0, -fifthOfATurn, leftButton);
    drag(484, 70, 0, fifthOfATurn, leftButton);
    idleFor(50);
    const auto gain = host.valuesOf(Ports::gain);
    const auto attack = host.valuesOf(Ports::attack);
    ASSERT_FALSE(gain.empty());
    ASSERT_FALSE(attack.empty());
    EXPECT_NEAR(gain.back(), Ports::portFromRaw(Ports::gain, Ports::rawFromPort(Ports::gain, 10.0f) + 0.2f), 1.0e-3f);
    EXPECT_NEAR(attack.back(), Ports::portFromRaw(Ports::attack, 0.8f), 1.0e-3f)
        << "from the top, where 2 s is clamped";
}

TEST_F(Lv2UiWindow, TheLampsFollowTheGainReductionPortAndGoDarkWithPower)
{
    Controller host;
    auto* ui = open(host);
    ASSERT_NE(ui, nullptr);
    // Both meters, less the edge pixels, which a repaint of the meters alone blends with the
    // panel differently from a repaint of the whole window.
    const int x = 737, y = 54, w = 133, h = 26;
    const auto dark = settled(x, y, w, h);

    // The port counts the reduction in dB, upwards.
    portEvent(ui, Ports::gainReduction, 20.0f);
    const auto lit = changedFrom(dark, x, y, w, h);
    EXPECT_NE(lit, dark);

    portEvent(ui, Ports::gainReduction, 4.0f);
    const auto fewer = changedFrom(lit, x, y, w, h);
    EXPECT_NE(fewer, lit);
    EXPECT_NE(fewer, dark);

    portEvent(ui, Ports::gainReduction, 20.0f);
    portEvent(ui, Ports::power, 0.0f);
    EXPECT_TRUE(comesBack(dark, x, y, w, h));
    EXPECT_TRUE(host.writes.empty());
}

TEST_F(Lv2UiWindow, TheWindowTellsTheHostItsSizeAndEveryChangeOfTheInterfaceSize)
{
    Controller first;
    ASSERT_NE(open(first), nullptr);
    ASSERT_FALSE(first.sizes.empty());
    EXPECT_EQ(first.sizes.back(), std::make_pair(1000, 148));

    // XL, as the settings menu stores it, for the next window.
    const auto folder = home + "/.config/QuellmarkAudio";
    std::system(("mkdir -p '" + folder + "'").c_str());
    if (auto* file = std::fopen((folder + "/settings.json").c_str(), "w"))
    {
        std::fputs("{\"gui_size\": \"xl\"}", file);
        std::fclose(file);
    }
    Controller second;
    ASSERT_NE(open(second), nullptr);
    std::remove((folder + "/settings.json").c_str());
    ASSERT_FALSE(second.sizes.empty());
    EXPECT_EQ(second.sizes.back(), std::make_pair(1500, 222));

    // The size is the whole binary's, as in the other formats: the first window grows too, and
    // its host must hear of it or cut it off.
    for (int round = 0; round < 60 && first.sizes.back() != std::make_pair(1500, 222); ++round)
        idleFor(50);
    EXPECT_EQ(first.sizes.back(), std::make_pair(1500, 222));
}

TEST_F(Lv2UiWindow, WindowsLiveSideBySideAndComeAndGo)
{
    Controller stereo, mono;
    auto* first = open(stereo, Ports::stereoUri);
    auto* second = open(mono, Ports::monoUri);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    portEvent(first, Ports::gain, 6.0f);
    portEvent(second, Ports::gainReduction, 10.0f);
    drag(GainKnob::x, GainKnob::y, 0, -fifthOfATurn, leftButton); // on the second, the last opened
    idleFor(50);
    EXPECT_TRUE(stereo.writes.empty());
    ASSERT_FALSE(mono.valuesOf(Ports::gain).empty());
    EXPECT_NEAR(mono.valuesOf(Ports::gain).back(), Ports::portFromRaw(Ports::gain, gainDefault + 0.2f), 1.0e-3f);

    // The first opened goes first; the other keeps working.
    close(first);
    idleFor(50);
    mono.clear();
    drag(GainKnob::x, GainKnob::y, 0, fifthOfATurn, leftButton);
    EXPECT_FALSE(mono.writes.empty());
    close(second);

    for (int round = 0; round < 5; ++round)
    {
        Controller host;
        auto* ui = open(host, round % 2 == 0 ? Ports::stereoUri : Ports::monoUri);
        ASSERT_NE(ui, nullptr) << round;
        portEvent(ui, Ports::output, -3.0f);
        close(ui);
    }

    // A host that unloads the binary and loads it again, as lv2lint does per check.
    binary.unload();
    ASSERT_TRUE(binary.load());
    Controller again;
    EXPECT_NE(open(again), nullptr);
}

TEST_F(Lv2UiWindow, AHostOfferingOnlyWhatTheWindowRequiresGetsAWorkingWindow)
{
    Controller host;
    auto* ui = open(host, Ports::monoUri, Offer::requiredOnly);
    ASSERT_NE(ui, nullptr);
    portEvent(ui, Ports::gain, -10.0f);
    drag(GainKnob::x, GainKnob::y, 0, -fifthOfATurn, leftButton);
    const auto gain = host.valuesOf(Ports::gain);
    ASSERT_FALSE(gain.empty());
    EXPECT_NEAR(gain.back(), Ports::portFromRaw(Ports::gain, Ports::rawFromPort(Ports::gain, -10.0f) + 0.2f), 1.0e-3f);
}

TEST_F(Lv2UiWindow, AnUnknownPluginOrAMissingParentGetsNoWindow)
{
    Controller host;
    EXPECT_EQ(open(host, "https://quellmark-audio.example/plugins/other"), nullptr);
    EXPECT_EQ(open(host, Ports::stereoUri, Offer::noParent), nullptr);

    // A host whose X server the window cannot reach.
    const std::string ownDisplay = std::getenv("DISPLAY");
    setenv("DISPLAY", "/nonexistent/x11-socket:0", 1);
    EXPECT_EQ(open(host), nullptr);
    setenv("DISPLAY", ownDisplay.c_str(), 1);
    EXPECT_TRUE(host.writes.empty());
}
