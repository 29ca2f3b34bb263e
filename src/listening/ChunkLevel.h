#pragma once

#include <QByteArrayView>

// The level of a PCM16k buffer in dB: 20·log10 of its RMS (full scale = 1),
// from -120 for silence (or fewer than two bytes) up to 0 for full scale.
// A last odd byte is ignored.
float chunkLevel(QByteArrayView pcm);
