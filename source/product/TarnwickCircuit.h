#pragma once

// One oversampled step of the compressor's circuit, for every processed channel: the detector
// senses the gain element's output of the previous step (feedback), its junction charges the
// two-node envelope network, the link pulls the channels' control values together, and the
// exponential gain element, the Limit crossfade, the Output gain and the waveshaper follow.

#include "product/TarnwickVector.h"

#include <type_traits>

namespace QMA::TarnwickCircuit
{
constexpr int maxChannels = 8;

// exp(-37) is below 2^-53, so 1 + e^D rounds to exactly 1: the junction carries no current.
constexpr double cutOffDrive = -37.0;
// Below this, with t = e^D < 3.4e-4, four terms of the series of ln(1 + t) leave out less than
// t^5 / 5 < 1e-18: far inside the rounding of 1 + t itself.
constexpr double weakDrive = -8.0;
// A gain drop below this, in nepers, is e^-x = 1 - x + x^2/2 within 2e-19 relative.
constexpr double smallDrop = 1e-6;

/** The circuit's constants in the form the step uses them, gathered once per block. */
struct Constants
{
    // The detector's drive as a + g b (see detect).
    double envelopeToDrive, driveOffset, inputToDrive, rectifierGain;
    double reservoirCoupling, releaseCoeff, envelopeCoupling;
    double chargePerLog;      // attack coefficient times junction current
    double nepersPerEnvelope; // the gain law's exponent per unit of envelope
    double shaperLow, shaperHigh;
    double shaper[6];
};

/** The smoothed controls of one frame. */
struct Controls
{
    double drivePerEnvelope; // Ratio's share of the envelope in the drive
    double gainNepers;       // the Gain offset in the gain law's exponent
    double limit, outputGain, link;
};

/** The detector and the envelope network for one step. The drive, expanded from the circuit, is
    D = slope (1 + 2 sum + bias) R E - slope (bias Vbias + Vj) - slope sum (rect max(y, 0) + y)
    with y = g x; as the gain g is positive, max(y, 0) = g max(x, 0), so D = a + g b with a from
    the envelope and b from the input, and only g waits for the previous step. The envelope's new
    value arrives as its leak (its own coupling to the reservoir) less the junction's charge. */
template <typename Value>
TARNWICK_INLINE void detect(const Constants& constants, const Controls& controls, const Value& x, const Value& gain,
                            Value& envelope, Value& reservoir, const Value& leak, Value& charge)
{
    using namespace TarnwickVector;

    const Value e = envelope;
    const Value q = reservoir;
    const Value sensed = constants.inputToDrive * (constants.rectifierGain * maxOf(x, splat<Value>(0.0)) + x);
    const Value drive = (controls.drivePerEnvelope * e + constants.driveOffset) + gain * sensed;

    // The junction's charge per step, attack coefficient times current, from ln(1 + e^D):
    // skipping what cannot change the result, as far below the knee the sum rounds to 1 and a
    // little closer the series converges within four terms.
    Value t = splat<Value>(0.0);
    for (int index = 0; index < lanesOf<Value>; ++index)
        if (!(lane(drive, index) < cutOffDrive))
            setLane(t, index, std::exp(lane(drive, index)));

    const double k = constants.chargePerLog;
    charge = (k * t) * ((1.0 - 0.5 * t) + (t * t) * (1.0 / 3.0 - 0.25 * t));
    for (int index = 0; index < lanesOf<Value>; ++index)
        if (!(lane(drive, index) < weakDrive))
            setLane(charge, index, k * std::log(lane(t, index) + 1.0));

    // Only the reservoir discharges; the two nodes share charge over 68 ms, which makes the
    // release depend on how long the overload lasted.
    const Value shared = e - q;
    const Value floor = splat<Value>(-15.0);
    reservoir = maxOf(constants.reservoirCoupling * shared - constants.releaseCoeff * q + q, floor);
    envelope = maxOf(leak - charge, floor);
}

/** Each channel's value moved toward the mean of all by the Link amount. Written as a
    difference so that equal channels, and a mono engine, come out bit for bit alike; fully
    linked, a pair then meets at the same value, so one exponential serves both. */
template <int Channels, typename Value>
TARNWICK_INLINE void linkAcross(Value* values, int numChannels, double link, double share)
{
    if constexpr (Channels == 2)
    {
        const TarnwickVector::Pair swapped = { values[0][1], values[0][0] };
        values[0] += (swapped - values[0]) * (link * share);
    }
    else if constexpr (Channels != 1)
    {
        double mean = 0.0;
        for (int c = 0; c < numChannels; ++c)
            mean += values[c] * share;
        for (int c = 0; c < numChannels; ++c)
            values[c] += (mean - values[c]) * link;
    }
}

/** Limit crossfade, Output gain and the waveshaper, at the shaper's clamped input. */
template <typename Value>
TARNWICK_INLINE Value shape(const Constants& constants, const Controls& controls, const Value& x, const Value& gain)
{
    using namespace TarnwickVector;

    const Value z = ((gain * x - x) * controls.limit + x) * controls.outputGain;
    const Value high = splat<Value>(constants.shaperHigh);
    const Value clamped = high < z ? high : maxOf(splat<Value>(constants.shaperLow), z);

    const double* p = constants.shaper;
    const Value z2 = clamped * clamped;
    const Value z3 = z2 * clamped;
    const Value z4 = z3 * clamped;
    const Value z5 = z4 * clamped;
    return p[0] + p[1] * clamped + p[2] * z2 + p[3] * z3 + p[4] * z4 + p[5] * z5;
}

/** The circuit's state for a fixed channel count (0: any count up to 8), held in registers over
    a run of frames. A stereo pair runs as one value of two lanes, any other count channel by
    channel. */
template <int Channels> class Circuit
{
public:
    using Value = std::conditional_t<Channels == 2, TarnwickVector::Pair, double>;

    Circuit(int numProcessed, const double* envelope, const double* reservoir, const double* vcaGain)
        : numChannels(numProcessed), share(1.0 / channels())
    {
        using namespace TarnwickVector;
        for (int v = 0; v < used(); ++v)
            for (int index = 0; index < lanesOf<Value>; ++index)
            {
                setLane(envelopeNode[v], index, envelope[v + index]);
                setLane(reservoirNode[v], index, reservoir[v + index]);
                setLane(gainNow[v], index, vcaGain[v + index]);
            }
    }

    void save(double* envelope, double* reservoir, double* vcaGain) const
    {
        using namespace TarnwickVector;
        for (int v = 0; v < used(); ++v)
            for (int index = 0; index < lanesOf<Value>; ++index)
            {
                envelope[v + index] = lane(envelopeNode[v], index);
                reservoir[v + index] = lane(reservoirNode[v], index);
                vcaGain[v + index] = lane(gainNow[v], index);
            }
    }

    /** One oversampled step: x[c][k] holds channel c's interpolated value on entry and its
        shaped value on return. */
    template <typename Oversampled>
    TARNWICK_INLINE void step(const Constants& constants, const Controls& controls, Oversampled& x, int k)
    {
        using namespace TarnwickVector;

        // The gain law's exponent is linear in the envelope, so it splits into what the network's
        // own leak sets, known at the start of the step, and the drop from the junction's charge,
        // known only after the detector's exponential and logarithm: g = e^settled e^-drop. Below
        // the knee the drop is tiny and e^-drop a short series, so the settled exponential is taken
        // here, first, where it runs alongside the detector's instead of after it. At the floor,
        // or for a larger drop, the gain's own exponential is taken after all.
        Value leak[maxValues], settledGain[maxValues];
        {
            Value settled[maxValues];
            for (int v = 0; v < used(); ++v)
            {
                leak[v] = envelopeNode[v] - (envelopeNode[v] - reservoirNode[v]) * constants.envelopeCoupling;
                settled[v] = constants.nepersPerEnvelope * leak[v] + controls.gainNepers;
            }
            linkAcross<Channels>(settled, channels(), controls.link, share);
            for (int v = 0; v < used(); ++v)
                settledGain[v] = exponential(settled[v]);
        }

        // Detector and envelope network; the control value is kept in nepers, the gain law's
        // sensitivity taken before the link rather than after, which is linear.
        Value in[maxValues], charge[maxValues], nepers[maxValues];
        bool floored = false;
        for (int v = 0; v < used(); ++v)
        {
            for (int index = 0; index < lanesOf<Value>; ++index)
                setLane(in[v], index, x[v + index][k]);
            detect(constants, controls, in[v], gainNow[v], envelopeNode[v], reservoirNode[v], leak[v], charge[v]);
            nepers[v] = constants.nepersPerEnvelope * envelopeNode[v] + controls.gainNepers;
            for (int index = 0; index < lanesOf<Value>; ++index)
                floored |=
                    !DSP::exactlyEqual(lane(envelopeNode[v], index), lane(leak[v], index) - lane(charge[v], index));
        }

        // Link, of the control value and of the charge's share in it alike, so that the settled
        // gain taken above and the drop below still multiply to the linked gain.
        linkAcross<Channels>(nepers, channels(), controls.link, share);
        linkAcross<Channels>(charge, channels(), controls.link, share);

        // Gain element, then Limit, Output and the waveshaper.
        for (int v = 0; v < used(); ++v)
        {
            const Value drop = constants.nepersPerEnvelope * charge[v];
            gainNow[v] = settledGain[v] * ((1.0 - drop) + 0.5 * drop * drop);
            bool exact[lanesOf<Value>];
            bool anyExact = false;
            for (int index = 0; index < lanesOf<Value>; ++index)
                anyExact |= exact[index] = floored || !(lane(drop, index) < smallDrop);
            if (anyExact)
            {
                const Value full = exponential(nepers[v]);
                for (int index = 0; index < lanesOf<Value>; ++index)
                    if (exact[index])
                        setLane(gainNow[v], index, lane(full, index));
            }
            const Value shaped = shape(constants, controls, in[v], gainNow[v]);
            for (int index = 0; index < lanesOf<Value>; ++index)
                x[v + index][k] = lane(shaped, index);
        }
    }

private:
    // Compile-time counts where the channel count is fixed, so that the loops unroll early:
    // which products the compiler fuses into multiply-adds, and so the output's last bits,
    // depends on it.
    int channels() const { return Channels > 0 ? Channels : numChannels; }
    int used() const { return Channels == 2 ? 1 : channels(); }

    static constexpr int maxValues = Channels == 2 ? 1 : Channels > 0 ? Channels : maxChannels;

    const int numChannels;
    const double share; // each channel's weight in the link's mean

    Value envelopeNode[maxValues];
    Value reservoirNode[maxValues];
    Value gainNow[maxValues]; // the gain element's gain at the last step, which the detector senses
};
} // namespace QMA::TarnwickCircuit
