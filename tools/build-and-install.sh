#!/usr/bin/env bash
# Builds Tarnwick and installs the plug-ins into the user's plug-in folders.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/setup-debian.sh

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "${TARNWICK_JOBS:-2}"

artefacts=build/Tarnwick_artefacts/Release
if [ "$(uname)" = "Darwin" ]; then
    vst3_folder="$HOME/Library/Audio/Plug-Ins/VST3"
else
    vst3_folder="$HOME/.vst3"
fi
lv2_folder="$HOME/.lv2"
mkdir -p "$vst3_folder" "$lv2_folder" "$HOME/.local/bin"

rm -rf "$vst3_folder/Tarnwick.vst3" "$lv2_folder/Tarnwick.lv2"
cp -R "$artefacts/VST3/Tarnwick.vst3" "$vst3_folder/"
[ -d "$artefacts/LV2/Tarnwick.lv2" ] && cp -R "$artefacts/LV2/Tarnwick.lv2" "$lv2_folder/"
if [ "$(uname)" = "Darwin" ]; then
    [ -f "$artefacts/Standalone/Tarnwick" ] && cp "$artefacts/Standalone/Tarnwick" "$HOME/.local/bin/Tarnwick"
    cp build/tools/render/tarnwick-render "$HOME/.local/bin/tarnwick-render"
else
    # The programs with their manual pages, desktop entry, completion and user manual.
    cmake --install build --prefix "$HOME/.local" --component programs >/dev/null
fi

echo "Installed:"
echo "  VST3        $vst3_folder/Tarnwick.vst3"
[ -d "$lv2_folder/Tarnwick.lv2" ] && echo "  LV2         $lv2_folder/Tarnwick.lv2"
[ -f "$HOME/.local/bin/Tarnwick" ] && echo "  Standalone  $HOME/.local/bin/Tarnwick"
echo "  Renderer    $HOME/.local/bin/tarnwick-render"
[ -f "$HOME/.local/share/doc/tarnwick/Tarnwick.pdf" ] && echo "  Manual      $HOME/.local/share/doc/tarnwick/Tarnwick.pdf"

# A first render, no audio file needed: the tool's demo signal through a factory preset.
renderer=build/tools/render/tarnwick-render
demo_folder="$HOME/Tarnwick-demo"
mkdir -p "$demo_folder"
echo
echo "Demo render:"
"$renderer" demo "$demo_folder/demo-input.wav"
"$renderer" --preset Smash "$demo_folder/demo-input.wav" -o "$demo_folder/demo-smash.wav" \
    --plot "$demo_folder/demo-smash.png"
"$renderer" curve --preset Smash -o "$demo_folder/smash-curve.png"
echo
echo "Listen to $demo_folder/demo-input.wav and $demo_folder/demo-smash.wav, and open the pictures."
echo "Render your own files with, for example:"
echo "  tarnwick-render --preset Tighten my-mix.wav -o my-mix-tighten.wav --plot my-mix-tighten.png"
echo "(tarnwick-render --help lists every option; docs/renderer.md has more examples.)"
