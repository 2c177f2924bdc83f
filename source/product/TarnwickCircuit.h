#pragma once

// One oversampled step of the compressor's circuit, for every processed channel: the detector
// senses the gain element's output of the previous step (feedback), its junction charges the
// two-node envelope network, the link pulls the channels' control values together, and the
// exponential gain element, the Limit crossfade, the Output gain and the waveshaper follow.

#include "product/TarnwickFastMath.h"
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

/** The circuit's constants in the form the step uses them, gathered once per block; the
    circuit holds them broadcast to its vectors. */
template <typename Number> struct ConstantsOf
{
    // The detector's drive as a + g b (see detect).
    Number envelopeToDrive, driveOffset, inputToDrive, rectifierGain;
    Number reservoirCoupling, releaseCoeff, envelopeCoupling;
    Number chargePerLog;      // attack coefficient times junction current
    Number nepersPerEnvelope; // the gain law's exponent per unit of envelope
    Number dropPerLog;        // the gain's drop in nepers per unit of ln(1 + e^D)
    Number shaperLow, shaperHigh;
    Number shaper[6];
    // The step's own numbers, here so that the vectors read them from memory too.
    Number floor = TarnwickVector::splat<Number>(-15.0);
    Number cutOff = TarnwickVector::splat<Number>(cutOffDrive);
    Number weak = TarnwickVector::splat<Number>(weakDrive);
    Number drop = TarnwickVector::splat<Number>(smallDrop);
    Number one = TarnwickVector::splat<Number>(1.0);
    Number half = TarnwickVector::splat<Number>(0.5);
    Number third = TarnwickVector::splat<Number>(1.0 / 3.0);
    Number quarter = TarnwickVector::splat<Number>(0.25);
};
using Constants = ConstantsOf<double>;

/** The smoothed controls of one frame. */
template <typename Number> struct ControlsOf
{
    Number drivePerEnvelope; // Ratio's share of the envelope in the drive
    Number gainNepers;       // the Gain offset in the gain law's exponent
    Number limit, outputGain;
    double link;
    Number linkShare; // link times each channel's weight in the mean
};
using Controls = ControlsOf<double>;

/** The detector and the envelope network for one step. The drive, expanded from the circuit, is
    D = slope (1 + 2 sum + bias) R E - slope (bias Vbias + Vj) - slope sum (rect max(y, 0) + y)
    with y = g x; as the gain g is positive, max(y, 0) = g max(x, 0), so D = a + g b with a from
    the envelope and b from the input, and only g waits for the previous step. The envelope's new
    value arrives as its leak (its own coupling to the reservoir) less the junction's charge. */
template <typename Value>
TARNWICK_INLINE void detect(const ConstantsOf<Value>& constants, const ControlsOf<Value>& controls, const Value& x,
                            const Value& gain, Value& envelope, Value& reservoir, const Value& leak, Value& charge,
                            Value& drop)
{
    using namespace TarnwickVector;

    const Value e = envelope;
    const Value q = reservoir;
    const Value sensed = constants.inputToDrive * (constants.rectifierGain * maxOf(x, Value{}) + x);
    const Value drive = (controls.drivePerEnvelope * e + constants.driveOffset) + gain * sensed;

    // The junction's charge per step, attack coefficient times current, from ln(1 + e^D):
    // skipping what cannot change the result, as far below the knee the sum rounds to 1 and a
    // little closer the series converges within four terms. Both lanes take every branch of it
    // in one vector and keep their own; only a drive out of the fast functions' range (an
    // overflowing detector, a non-finite input) takes the library's functions lane by lane.
    const Value k = constants.chargePerLog;
    if (TarnwickFastMath::inRange(drive)) [[likely]]
    {
        Value below; // e^-|D|, which is e^D where the series needs it
        const Value softplus = TarnwickFastMath::softplusInRange(drive, below);
        const Value t = drive < constants.cutOff ? Value{} : below;
        const Value series =
            (k * t) * ((constants.one - constants.half * t) + (t * t) * (constants.third - constants.quarter * t));
        const auto weak = drive < constants.weak;
        charge = weak ? series : k * softplus;
        // The gain's drop straight from the logarithm rather than from the charge: a product less
        // on the recursion.
        drop = weak ? constants.nepersPerEnvelope * series : constants.dropPerLog * softplus;
    }
    else
    {
        Value t{};
        for (int index = 0; index < lanesOf<Value>; ++index)
            if (!(lane(drive, index) < cutOffDrive))
                setLane(t, index, std::exp(lane(drive, index)));

        charge = (k * t) * ((1.0 - 0.5 * t) + (t * t) * (1.0 / 3.0 - 0.25 * t));
        for (int index = 0; index < lanesOf<Value>; ++index)
            if (!(lane(drive, index) < weakDrive))
                setLane(charge, index, lane(k, index) * std::log(lane(t, index) + 1.0));
        drop = constants.nepersPerEnvelope * charge;
    }

    // Only the reservoir discharges; the two nodes share charge over 68 ms, which makes the
    // release depend on how long the overload lasted.
    const Value shared = e - q;
    reservoir = maxOf(constants.reservoirCoupling * shared - constants.releaseCoeff * q + q, constants.floor);
    envelope = maxOf(leak - charge, constants.floor);
}

/** Each channel's value moved toward the mean of all by the Link amount. Written as a
    difference so that equal channels, and a mono engine, come out bit for bit alike; fully
    linked, a pair then meets at the same value. */
template <int Channels, typename Value>
TARNWICK_INLINE void linkAcross(Value* values, int numChannels, const ControlsOf<Value>& controls, double share)
{
    if constexpr (Channels == 2)
    {
        const TarnwickVector::Pair swapped = { values[0][1], values[0][0] };
        values[0] += (swapped - values[0]) * controls.linkShare;
    }
    else if constexpr (Channels != 1)
    {
        double mean = 0.0;
        for (int c = 0; c < numChannels; ++c)
            mean += values[c] * share;
        for (int c = 0; c < numChannels; ++c)
            values[c] += (mean - values[c]) * controls.link;
    }
}

/** Limit crossfade, Output gain and the waveshaper, at the shaper's clamped input. */
template <typename Value>
TARNWICK_INLINE Value shape(const ConstantsOf<Value>& constants, const ControlsOf<Value>& controls, const Value& x,
                            const Value& gain)
{
    using namespace TarnwickVector;

    const Value z = ((gain * x - x) * controls.limit + x) * controls.outputGain;
    const Value high = constants.shaperHigh;
    const Value clamped = high < z ? high : maxOf(constants.shaperLow, z);

    // Horner's rule: the shaper is off the envelope's recursion, so its latency is free and
    // only its instructions count.
    const Value* p = constants.shaper;
    return p[0] + clamped * (p[1] + clamped * (p[2] + clamped * (p[3] + clamped * (p[4] + clamped * p[5]))));
}

/** The block's constants in every lane. */
template <typename Value> TARNWICK_INLINE void broadcast(const Constants& from, ConstantsOf<Value>& to)
{
    const auto all = [](double x) { return TarnwickVector::splat<Value>(x); };
    to.envelopeToDrive = all(from.envelopeToDrive);
    to.driveOffset = all(from.driveOffset);
    to.inputToDrive = all(from.inputToDrive);
    to.rectifierGain = all(from.rectifierGain);
    to.reservoirCoupling = all(from.reservoirCoupling);
    to.releaseCoeff = all(from.releaseCoeff);
    to.envelopeCoupling = all(from.envelopeCoupling);
    to.chargePerLog = all(from.chargePerLog);
    to.nepersPerEnvelope = all(from.nepersPerEnvelope);
    to.dropPerLog = all(from.dropPerLog);
    to.shaperLow = all(from.shaperLow);
    to.shaperHigh = all(from.shaperHigh);
    for (int i = 0; i < 6; ++i)
        to.shaper[i] = all(from.shaper[i]);
}

/** The circuit's state for a fixed channel count (0: any count up to 8), held in registers over
    a run of frames. A stereo pair runs as one value of two lanes, any other count channel by
    channel. */
template <int Channels> class Circuit
{
public:
    using Value = std::conditional_t<Channels == 2, TarnwickVector::Pair, double>;

    Circuit(const Constants& blockConstants, int numProcessed, const double* envelope, const double* reservoir,
            const double* vcaGain)
        : numChannels(numProcessed), share(1.0 / channels())
    {
        broadcast(blockConstants, constants);
        using namespace TarnwickVector;
        for (int v = 0; v < used(); ++v)
            for (int index = 0; index < lanesOf<Value>; ++index)
            {
                setLane(envelopeNode[v], index, envelope[v + index]);
                setLane(reservoirNode[v], index, reservoir[v + index]);
                setLane(gainNow[v], index, vcaGain[v + index]);
            }
    }

    /** The smoothed controls of the frame about to run. */
    TARNWICK_INLINE void setControls(const Controls& frame)
    {
        using namespace TarnwickVector;
        controls.drivePerEnvelope = splat<Value>(frame.drivePerEnvelope);
        controls.gainNepers = splat<Value>(frame.gainNepers);
        controls.limit = splat<Value>(frame.limit);
        controls.outputGain = splat<Value>(frame.outputGain);
        controls.link = frame.link;
        controls.linkShare = splat<Value>(frame.link * share);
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
    template <typename Oversampled> TARNWICK_INLINE void step(Oversampled& x, int k)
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
            linkAcross<Channels>(settled, channels(), controls, share);
            // The envelope network's nodes stay between the floor and 0 (or are NaN, which the
            // exponential passes on), so the gain law's exponent stays well inside the range.
            for (int v = 0; v < used(); ++v)
                settledGain[v] = TarnwickFastMath::expInRange(settled[v]);
        }

        // Detector and envelope network; the control value is kept in nepers, the gain law's
        // sensitivity taken before the link rather than after, which is linear.
        Value in[maxValues], charge[maxValues], drop[maxValues], nepers[maxValues];
        bool floored = false;
        for (int v = 0; v < used(); ++v)
        {
            for (int index = 0; index < lanesOf<Value>; ++index)
                setLane(in[v], index, x[v + index][k]);
            detect(constants, controls, in[v], gainNow[v], envelopeNode[v], reservoirNode[v], leak[v], charge[v],
                   drop[v]);
            nepers[v] = constants.nepersPerEnvelope * envelopeNode[v] + controls.gainNepers;
            // Whether the envelope is other than the charge made it: held at the floor, or NaN.
            floored |= !allOf(leak[v] - charge[v] >= constants.floor);
        }

        // Link, of the control value and of the drop's share in it alike, so that the settled
        // gain taken above and the drop below still multiply to the linked gain.
        linkAcross<Channels>(nepers, channels(), controls, share);
        linkAcross<Channels>(drop, channels(), controls, share);

        // Gain element, then Limit, Output and the waveshaper.
        for (int v = 0; v < used(); ++v)
        {
            // g = settled (1 - drop + drop^2 / 2), arranged as two multiply-adds after the drop.
            const Value settled = settledGain[v];
            gainNow[v] = drop[v] * ((constants.half * settled) * drop[v] - settled) + settled;
            const auto small = drop[v] < constants.drop;
            if (floored || !allOf(small)) [[unlikely]]
            {
                const Value full = TarnwickFastMath::expInRange(nepers[v]);
                gainNow[v] = floored ? full : small ? gainNow[v] : full;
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

    ConstantsOf<Value> constants;
    ControlsOf<Value> controls{};

    Value envelopeNode[maxValues];
    Value reservoirNode[maxValues];
    Value gainNow[maxValues]; // the gain element's gain at the last step, which the detector senses
};
} // namespace QMA::TarnwickCircuit
