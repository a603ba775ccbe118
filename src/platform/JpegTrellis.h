// The smallest-file JPEG encoder: the same colour conversion, float DCT and
// quantisation tables as the standard encoder at the same quality, but each
// block's coefficients are chosen by a rate-distortion search (a trellis over
// the positions of the nonzero coefficients, costed with the picture's own
// Huffman code lengths, and a chain search over the DC differences from block
// to block) instead of plain rounding, and the progressive scans
// are the smallest of a few scripts tried on a sample of the picture. The
// coefficients are then written by libjpeg (jpeg_write_coefficients) with
// optimised Huffman tables, so any decoder reads the file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/Jpeg.h"

namespace vx {

// What EncodeJpeg does for settings.Encoder == TJpegEncoder::Smallest, and
// with the perceptual tables for TJpegEncoder::SmallestPerceptual. The
// file is progressive with optimised tables whatever settings.Progressive and
// settings.OptimizeCoding say; everything else is honoured.
std::vector<std::uint8_t> EncodeJpegSmallest(const TBitmap& bitmap, int quality, const TJpegEncodeSettings& settings);

namespace rdq {

// The bits of each Huffman symbol of an AC table (run << 4 | size; 0x00 is
// the end of block, 0xF0 sixteen zeros), the rate model of the search.
using TSymbolBits = std::array<float, 256>;
using TSymbolCounts = std::array<std::uint32_t, 256>;

// Code lengths of an optimal table of at most 16 bits for the counts. Every
// symbol a baseline AC table may hold gets a length, those never seen a long
// one, so the search may still choose them at a price.
TSymbolBits CodeLengths(const TSymbolCounts& counts);

// The rate model and trade-off of one table class (luma or chroma).
struct TBlockRd {
    const TSymbolBits* Bits = nullptr;
    float Lambda = 0;  // the price of one bit in squared quantiser steps
};

// AC quantisation of one block. x holds the 64 coefficients in zigzag order,
// each divided by its quantiser step (x[0], the DC, is not read); out[1..63]
// receives the chosen values (out[0] untouched). The choice minimises
// AcCost among, for each coefficient, zero, its rounding and the value one
// step nearer zero; the rounding of every coefficient is among the choices.
void QuantizeAc(const float* x, const TBlockRd& rd, std::int16_t* out);
// Plain rounding of the AC coefficients, into out[1..63].
void RoundAc(const float* x, std::int16_t* out);
// The cost QuantizeAc minimises: the squared error of the AC coefficients
// (in quantiser steps) plus Lambda times the bits of their Huffman symbols
// and extra bits, as a sequential scan would code them.
double AcCost(const float* x, const TBlockRd& rd, const std::int16_t* q);
// Adds the AC symbols of a quantised block (zigzag order) to counts.
void CountAcSymbols(const std::int16_t* q, TSymbolCounts& counts);

// DC quantisation of a chain of n blocks in the order a DC scan codes them,
// each value coded as its difference from the one before (the first from
// zero). x holds the DC coefficients in quantiser steps; out receives, for
// each, its floor or its ceiling, the choice minimising DcCost over the
// whole chain (rounding is among the choices).
void QuantizeDc(const float* x, std::size_t n, const TSymbolBits& bits, float lambda, std::int16_t* out);
// Plain rounding of the DC coefficients.
void RoundDc(const float* x, std::size_t n, std::int16_t* out);
// The squared error of the chain plus lambda times the bits of its
// differences (symbol bits[size] and size extra bits).
double DcCost(const float* x, std::size_t n, const TSymbolBits& bits, float lambda, const std::int16_t* q);
// Adds the size classes of the chain's differences to counts.
void CountDcSymbols(const std::int16_t* q, std::size_t n, TSymbolCounts& counts);

}  // namespace rdq

}  // namespace vx
