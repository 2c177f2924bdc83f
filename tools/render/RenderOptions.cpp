/*
 * Turns the command-line words, without the program name, into an Options record, or into an error
 * message for the first problem found. parseArguments first takes an optional leading sub-command
 * word. It then walks the remaining words, splitting off attached values ("-j4", "--name=value"),
 * pulling the following word for options that need one, and storing each into Options. After the
 * loop it checks the combinations each command allows. outputFormatFor and outputBitsFor work out
 * the defaults left open by the parsed options, and helpText returns the fixed usage text.
 */
#include "RenderOptions.h"

namespace Render
{
namespace
{
// Accepts only plain decimal digits after trimming, so signs, spaces inside and decimal points are
// refused. On refusal it returns before writing, so result keeps the value it had.
bool parseInteger(const juce::String& text, int& result)
{
    const auto trimmed = text.trim();
    if (trimmed.isEmpty() || !trimmed.containsOnly("0123456789"))
        return false;
    // Nine digits at most (999999999) stays below the 32-bit int maximum, so getIntValue cannot
    // overflow.
    if (trimmed.length() > 9)
        return false;
    result = trimmed.getIntValue();
    return true;
}

// The character filter refuses anything that cannot be part of a decimal or exponent number, and
// strtod must then consume the whole text. For example "1-2" passes the filter but strtod stops at
// the '-', so end does not point at the terminator and it returns false. "1e999" parses to
// infinity and fails isfinite. Unlike parseInteger, result is written even when it returns false.
bool parseNumber(const juce::String& text, double& result)
{
    const auto trimmed = text.trim();
    if (trimmed.isEmpty() || !trimmed.containsOnly("0123456789.-+eE"))
        return false;
    // The UTF-8 buffer is null-terminated, so *end == 0 below means strtod read every character.
    auto* start = trimmed.toRawUTF8();
    char* end = nullptr;
    result = std::strtod(start, &end);
    return end != nullptr && *end == 0 && std::isfinite(result);
}

// Options that consume a value; every other option is a flag. parseArguments uses this both to
// fetch the following word and to refuse "--raw=1"-style values on flags.
bool takesValue(const juce::String& option)
{
    static const juce::StringArray withValue{ "-o",      "--output",     "-d",       "--output-dir", "--format",
                                              "--bits",  "-p",           "--preset", "--set",        "--set-raw",
                                              "--state", "--save-state", "--block",  "--plot",       "--rate",
                                              "-j",      "--jobs" };
    return withValue.contains(option);
}
} // namespace

ParsedArguments parseArguments(const juce::StringArray& arguments)
{
    ParsedArguments parsed;
    auto& options = parsed.options;
    // Stores the message and returns a copy of parsed, so each check can write `return fail(...)`.
    // The caller then gets the options read so far, but ok() is false.
    auto fail = [&parsed](const juce::String& message)
    {
        parsed.error = message;
        return parsed;
    };

    int i = 0;
    // Only the very first word can be a sub-command. Any other first word not starting with '-'
    // stays for the loop and becomes an input, with command left as render.
    if (arguments.size() > 0 && !arguments[0].startsWith("-"))
    {
        if (arguments[0] == "curve")
        {
            options.command = Command::curve;
            ++i;
        }
        else if (arguments[0] == "demo")
        {
            options.command = Command::demo;
            ++i;
        }
    }

    bool optionsEnded = false;
    for (; i < arguments.size(); ++i)
    {
        auto argument = arguments[i];
        // A lone "-" is standard input, not an option. After "--" every word is an input, so a
        // file named "-x" can be given as "-- -x".
        if (optionsEnded || !argument.startsWith("-") || argument == "-")
        {
            options.inputs.add(argument);
            continue;
        }
        if (argument == "--")
        {
            optionsEnded = true;
            continue;
        }

        juce::String value;
        bool hasValue = false;
        // Short jobs form with the number glued on: "-j8" becomes argument "-j" with value "8".
        // "-jx" gets here too and is refused later by parseInteger.
        if (argument.startsWith("-j") && argument.length() > 2)
        {
            value = argument.substring(2);
            argument = "-j";
            hasValue = true;
        }
        else if (argument.startsWith("--") && argument.containsChar('='))
        {
            value = argument.fromFirstOccurrenceOf("=", false, false);
            argument = argument.upToFirstOccurrenceOf("=", false, false);
            hasValue = true;
        }

        // A value option with nothing attached takes the next word whatever it looks like. So "-o
        // -" names standard output, and "--preset --raw" would take "--raw" as the preset name.
        if (takesValue(argument) && !hasValue)
        {
            if (i + 1 >= arguments.size())
                return fail(argument + " needs a value");
            value = arguments[++i];
            hasValue = true;
        }
        else if (!takesValue(argument) && hasValue)
        {
            // A flag written with "=" (for example "--quiet=1") is refused rather than silently
            // ignoring the value.
            return fail(argument + " takes no value");
        }

        // Command-setting options overwrite one another, so "--help --version" ends as version.
        // Repeated value options also keep the last value, except --set and --set-raw, which
        // accumulate.
        if (argument == "-h" || argument == "--help")
            options.command = Command::help;
        else if (argument == "--version")
            options.command = Command::version;
        else if (argument == "--list-presets")
            options.command = Command::listPresets;
        else if (argument == "--list-parameters")
            options.command = Command::listParameters;
        else if (argument == "-o" || argument == "--output")
            options.output = value;
        else if (argument == "-d" || argument == "--output-dir")
            options.outputFolder = value;
        else if (argument == "--format")
        {
            // Lowercased before the check, so "WAV" and "Flac" are accepted and stored as "wav"
            // and "flac".
            options.format = value.toLowerCase();
            if (options.format != "wav" && options.format != "flac")
                return fail("--format must be wav or flac, not \"" + value + "\"");
        }
        else if (argument == "--bits")
        {
            // Only the three listed widths pass; 32 means float. Any other integer or non-digit
            // text is an error.
            if (!parseInteger(value, options.bits) || (options.bits != 16 && options.bits != 24 && options.bits != 32))
                return fail("--bits must be 16, 24 or 32 (float), not \"" + value + "\"");
        }
        else if (argument == "-p" || argument == "--preset")
            options.preset = value;
        else if (argument == "--set" || argument == "--set-raw")
        {
            // The name must be non-empty after trimming, so "=6" is refused, but an empty value
            // such as "Gain=" passes here. Splitting at the first '=' keeps "Name=a=b" as name
            // "Name" and value "a=b".
            if (!value.containsChar('=') || value.upToFirstOccurrenceOf("=", false, false).trim().isEmpty())
                return fail(argument + " expects NAME=VALUE, e.g. --set Gain=6, not \"" + value + "\"");
            // Settings are appended in command-line order with their raw flag, so later ones for
            // the same name come after earlier ones.
            options.settings.push_back({ value.upToFirstOccurrenceOf("=", false, false).trim(),
                                         value.fromFirstOccurrenceOf("=", false, false).trim(),
                                         argument == "--set-raw" });
        }
        else if (argument == "--state")
            options.stateIn = value;
        else if (argument == "--save-state")
            options.stateOut = value;
        else if (argument == "--raw")
            options.compensateLatency = false;
        else if (argument == "--block")
        {
            // From 1 to 65536 samples. Text beyond nine digits fails parseInteger before the range
            // check.
            if (!parseInteger(value, options.blockSize) || options.blockSize < 1 || options.blockSize > 65536)
                return fail("--block must be a whole number from 1 to 65536, not \"" + value + "\"");
        }
        else if (argument == "--double")
            options.doublePrecision = true;
        else if (argument == "--cold-start")
            options.coldStart = true;
        else if (argument == "-j" || argument == "--jobs")
        {
            // Only 1 to 1024 are accepted here. The header's "0 means one per core" therefore only
            // arises when neither -j nor --jobs is given.
            if (!parseInteger(value, options.jobs) || options.jobs < 1 || options.jobs > 1024)
                return fail(argument + " must be a whole number of files at once from 1 to 1024, not \"" + value +
                            "\"");
        }
        else if (argument == "--plot")
            options.plot = value;
        else if (argument == "--plots")
            options.plotEach = true;
        else if (argument == "--rate")
        {
            // parseNumber allows forms such as "44.1e3" (44100). The value must then lie from 8000
            // to 768000 Hz inclusive.
            if (!parseNumber(value, options.sampleRate) || options.sampleRate < 8000.0 || options.sampleRate > 768000.0)
                return fail("--rate must be a sample rate from 8000 to 768000 Hz, not \"" + value + "\"");
        }
        else if (argument == "-q" || argument == "--quiet")
            options.quiet = true;
        else
            return fail("unknown option " + argument + " (see --help)");
    }

    // Nothing but the rendered audio has a way to standard output.
    for (const auto& [given, what] : { std::pair{ options.plot, "--plot" }, std::pair{ options.outputFolder, "-d" },
                                       std::pair{ options.stateOut, "--save-state" } })
        if (isStandardStream(given))
            return fail(juce::String(what) + " cannot write to standard output (\"-\"); give a file name");

    // Information commands return here without any input or output checks, so extra files
    // alongside --help are ignored. The standard-output check above has already run for every
    // command.
    switch (options.command)
    {
    case Command::help:
    case Command::version:
    case Command::listPresets:
    case Command::listParameters:
        return parsed;

    // For demo the single positional word is the file to write, not an input to read.
    case Command::demo:
        if (options.inputs.size() != 1)
            return fail("demo writes one file: tarnwick-render demo OUTPUT.wav");
        if (isStandardStream(options.inputs[0]))
            return fail("demo writes a file, not standard output: tarnwick-render demo OUTPUT.wav");
        return parsed;

    // curve writes only to -o, which must end in .png in any case; positional words are refused.
    case Command::curve:
        if (options.output.isEmpty())
            return fail("curve needs -o FILE.png");
        if (!options.inputs.isEmpty())
            return fail("curve reads no audio files: " + options.inputs[0]);
        if (!options.output.endsWithIgnoreCase(".png"))
            return fail("curve writes a PNG image, and \"" + options.output + "\" does not end in .png");
        return parsed;

    case Command::render:
        break;
    }

    // Only the render command reaches the remaining checks.
    if (options.inputs.isEmpty())
        return fail("no input file (see --help)");
    if (options.output.isNotEmpty() && options.outputFolder.isNotEmpty())
        return fail("give either -o FILE or -d FOLDER, not both");
    if (options.output.isEmpty() && options.outputFolder.isEmpty())
        return fail("where should the output go? Give -o FILE for one input or -d FOLDER");
    if (options.output.isNotEmpty() && options.inputs.size() > 1)
        return fail("-o names one output file, but there are " + juce::String(options.inputs.size()) +
                    " inputs; use -d FOLDER");
    // "-" may not be mixed with other inputs, because standard input can be read only once and has
    // no name.
    if (options.inputs.size() > 1 && options.inputs.contains("-"))
        return fail("standard input (\"-\") can only be rendered on its own");
    // With -d each output is named after its input, which "-" cannot supply, so standard input
    // needs -o.
    if (options.inputs.contains("-") && options.output.isEmpty())
        return fail("standard input (\"-\") has no name to give an output in -d FOLDER; use -o FILE or -o -");
    if (isStandardStream(options.output) && options.format == "flac")
        return fail("standard output takes a WAV stream; write FLAC to a file");
    // With --format given, any extension on -o is accepted. Without it, "out.mp3" is refused while
    // "out.FLAC" passes because the match ignores case.
    if (options.output.isNotEmpty() && !isStandardStream(options.output) && options.format.isEmpty() &&
        !options.output.endsWithIgnoreCase(".wav") && !options.output.endsWithIgnoreCase(".flac"))
        return fail("cannot tell the format of \"" + options.output + "\": end it in .wav or .flac, or give --format");
    if (options.plot.isNotEmpty() && options.inputs.size() > 1)
        return fail("--plot draws one file; with several inputs use --plots");
    // --plots needs a folder to put DIR/NAME.png beside each output.
    if (options.plotEach && options.outputFolder.isEmpty())
        return fail("--plots goes with -d FOLDER; with -o use --plot FILE.png");
    if (options.plot.isNotEmpty() && !options.plot.endsWithIgnoreCase(".png"))
        return fail("--plot writes a PNG image, and \"" + options.plot + "\" does not end in .png");
    // Goes through outputFormatFor, so this catches both "-o x.flac --bits 32" and "-d DIR
    // --format flac --bits 32".
    if (outputFormatFor(options) == "flac" && options.bits == 32)
        return fail("FLAC holds 16 or 24 bits; use WAV for 32-bit float");
    return parsed;
}

// An explicit --format wins. Otherwise a .flac ending on -o (any case) picks FLAC, and everything
// else gives WAV, including -d runs (empty output) and "-o -".
juce::String outputFormatFor(const Options& options)
{
    if (options.format.isNotEmpty())
        return options.format;
    return options.output.endsWithIgnoreCase(".flac") ? "flac" : "wav";
}

bool isStandardStream(const juce::String& path)
{
    return path == "-";
}

// bits of 0 means not given. Then "-o song.flac" yields 24, while "-o song.wav" or "-o -" yields
// 32.
int outputBitsFor(const Options& options)
{
    if (options.bits != 0)
        return options.bits;
    return outputFormatFor(options) == "flac" ? 24 : 32;
}

// A raw string literal, so quotes and backslashes in the text appear exactly as written.
juce::String helpText()
{
    return R"(tarnwick-render: runs audio files through the Tarnwick compressor, without a DAW.

Usage:
  tarnwick-render [SETTINGS] [OPTIONS] INPUT -o OUTPUT
  tarnwick-render [SETTINGS] [OPTIONS] INPUT... -d FOLDER
  tarnwick-render [SETTINGS] [OPTIONS] - -o -
  tarnwick-render curve [SETTINGS] [--rate HZ] -o PICTURE.png
  tarnwick-render demo [--rate HZ] OUTPUT.wav
  tarnwick-render --list-presets | --list-parameters | --help | --version

Inputs are WAV, AIFF or FLAC files, mono or stereo, at any sample rate; "-" reads one
from standard input. The output has the input's sample rate and channel count.

Output:
  -o, --output FILE      The output file (one input only). Its extension, .wav or .flac,
                         sets the format unless --format is given. "-o -" writes a WAV
                         stream to standard output; messages then go to standard error.
  -d, --output-dir DIR   Folder for the outputs of one or more inputs, each named after
                         its input (song.aiff -> DIR/song.wav). Created if missing.
      --format wav|flac  Output format (default: from -o, else wav).
      --bits 16|24|32    16-bit, 24-bit or 32-bit float (default: 32 for WAV, 24 for
                         FLAC, which holds no float).
An output is written to a temporary file beside it and renamed when complete, so a
failed run leaves no partial file and keeps an existing one. An output that would
replace its own input is refused. Standard output cannot be taken back: on a failure
the stream ends early and the exit status is 1. --plot, -d and --save-state take file
names, not "-".

Settings, applied in this order:
      --state FILE       Load a saved plug-in state (the block a host stores in its
                         session, as written by --save-state).
  -p, --preset NAME|N    Recall a factory preset by name (any case) or program number
                         0-6: Default, GainRider, Tighten, UpFront, Smash, AddPresence,
                         Subtle.
      --set NAME=TEXT    Set a parameter from its display text, read by the parameter's
                         own text parser: --set Gain=6, --set "Gain=-2.5 dB",
                         --set Ratio=4 (the bare ratio), --set Attack=1.2,
                         --set Release=0.3, --set Power=Off. Repeatable.
      --set-raw NAME=V   Set a parameter's raw value: 0..1 for the knobs, 0 or 1 for
                         the switches. Repeatable.
      --save-state FILE  Write the resulting plug-in state, to reuse with --state or
                         to load into a DAW session.
Parameter names are Power, Limit, Link, Gain, Ratio, Attack, Release and Output (any
case); --list-parameters shows their values and texts.

Processing:
      --raw              Host-like output: 32 samples late, as a DAW without latency
                         compensation would record it. By default the output is aligned
                         with the input and as long as it: the latency is removed and the
                         tail flushed.
      --block N          Block size handed to the plug-in (default 512).
      --double           Process in double precision.
      --cold-start       Start from a freshly reset plug-in: its controls glide from
                         their defaults to the settings, and the start shows for about
                         a second. By default the plug-in first plays silence until
                         every control has reached its setting, so the output is what
                         a DAW that has been running records.
  -j, --jobs N           Render N files at once, each on its own plug-in (default: one
                         per core). The outputs are the same for any N.

Reports and pictures:
      --plot FILE.png    Draw the input and output envelopes and the gain reduction
                         over time (one input only).
      --plots            With -d: draw DIR/NAME.png beside each output.
  -q, --quiet            No progress bar and no summary.
A summary line per file goes to standard output, in the order of the inputs: peak in
and out (dBFS), and the largest and average gain reduction (dB). A progress bar (for
a batch: files done, total progress) is drawn on standard error when it is a terminal.

Sub-commands:
  curve                  Draws the static input/output curve and the attack and release
                         response of the given settings, at --rate HZ (default 48000).
  demo                   Writes an 8-second stereo test signal (a drum-like pulse over
                         a bass tone in level steps) to try the settings on.

Exit status: 0 on success, 1 when a file failed (the others are still written), 2 for a
bad command line or setting, 130 when interrupted (Ctrl-C stops every file at its next
block and removes the unfinished outputs).

Examples:
  tarnwick-render --preset Smash mix.wav -o mix-smash.wav --plot mix-smash.png
  tarnwick-render --set Ratio=4 --set Gain=12 --set Output=-6 vocals.flac -o vocals-out.flac
  tarnwick-render --state session.bin --bits 24 takes/*.wav -d rendered/ -j 2
  sox in.flac -t wav - | tarnwick-render --preset Tighten - -o - | sox -t wav - out.flac
  tarnwick-render curve --preset Tighten -o tighten-curve.png
)";
}
} // namespace Render
