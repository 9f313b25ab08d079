#include "param_table.h"

#include <cstdio>

namespace params {
namespace {

constexpr kind T = kind::text;
constexpr kind N = kind::number;

const info k_table[] = {
    {1, T, 8},   {2, T, 30},  {3, T, 20},  {4, T, 24},   {5, T, 8},   {6, T, 11},
    {7, N, 2},   {8, N, 2},   {9, N, 2},   {10, N, 2},   {11, N, 1},  {12, N, 2},
    {13, N, 4},  {14, T, 125}, {15, N, 2}, {16, N, 2},   {17, N, 4},  {18, kind::serial, 7},
    {19, N, 1},  {20, N, 1},  {21, N, 2},  {22, N, 2},   {23, T, 11}, {24, N, 1},
    {25, N, 1},  {32, N, 4},  {33, N, 2},  {34, N, 2},   {35, N, 1},  {36, N, 2},
    {37, N, 1},  {38, kind::raw, 125},     {112, T, 24}, {113, T, 13}, {114, T, 24},
    {115, T, 24}, {116, T, 20}, {117, T, 10},
};

}  // namespace

const info* begin() { return k_table; }
const info* end() { return k_table + sizeof k_table / sizeof k_table[0]; }

const info* find(unsigned id) {
    for (const info* p = begin(); p != end(); ++p)
        if (p->id == id) return p;
    return nullptr;
}

bool serial_to_wire(const std::string& s, text::bytes* wire) {
    unsigned baud, data, stop, parity, code;
    char tail;
    if (std::sscanf(s.c_str(), "%u-%u-%u-%u-%u%c", &baud, &data, &stop, &parity, &code, &tail) !=
        5)
        return false;
    if (baud > 0xFFFFFF || data < 5 || data > 8 || (stop != 1 && stop != 2) || parity > 2 ||
        code < 1 || code > 5)
        return false;
    const std::uint8_t parity_code[] = {0, 8, 24};
    *wire = {static_cast<std::uint8_t>(baud >> 16), static_cast<std::uint8_t>(baud >> 8),
             static_cast<std::uint8_t>(baud), static_cast<std::uint8_t>(data - 5),
             static_cast<std::uint8_t>(stop == 2 ? 4 : 0), parity_code[parity],
             static_cast<std::uint8_t>(code)};
    return true;
}

std::string serial_text(const text::bytes& w) {
    if (w.size() != 7) return "";
    char buf[48];
    unsigned baud = (unsigned(w[0]) << 16) | (unsigned(w[1]) << 8) | w[2];
    unsigned parity = w[5] == 0 ? 0 : w[5] == 8 ? 1 : 2;
    std::snprintf(buf, sizeof buf, "%u-%u-%u-%u-%u", baud, (w[3] + 5u) & 255u, w[4] ? 2u : 1u,
                  parity, unsigned(w[6]));
    return buf;
}

bool parse_pair(const std::string& pair, std::uint8_t* id, text::bytes* wire, std::string* err) {
    std::size_t eq = pair.find('=');
    std::uint64_t n = 0;
    if (eq == std::string::npos || !text::parse_number(pair.substr(0, eq), 255, &n)) {
        *err = "expected N=VALUE: " + pair;
        return false;
    }
    const info* p = find(static_cast<unsigned>(n));
    if (!p) {
        *err = "no parameter " + pair.substr(0, eq);
        return false;
    }
    std::string value = pair.substr(eq + 1);
    *id = p->id;
    switch (p->type) {
        case kind::text:
            if (value.size() > static_cast<std::size_t>(p->size) ||
                (p->id == 6 && value.size() != 11)) {
                *err = "parameter " + std::to_string(p->id) + " takes at most " +
                       std::to_string(p->size) + " characters";
                return false;
            }
            wire->assign(value.begin(), value.end());
            return true;
        case kind::number: {
            std::uint64_t v = 0;
            std::uint64_t max = (std::uint64_t(1) << (8 * p->size)) - 1;
            if (!text::parse_number(value, max, &v)) {
                *err = "parameter " + std::to_string(p->id) + " takes a decimal number up to " +
                       std::to_string(max);
                return false;
            }
            wire->clear();
            for (int i = p->size - 1; i >= 0; --i)
                wire->push_back(static_cast<std::uint8_t>(v >> (8 * i)));
            return true;
        }
        case kind::serial:
            if (!serial_to_wire(value, wire)) {
                *err = "parameter 18 takes baud-databits-stopbits-parity-code, e.g. 9600-8-1-0-1";
                return false;
            }
            return true;
        case kind::raw:
            if (!text::parse_hex(value, wire) || wire->size() > 125) {
                *err = "parameter 38 takes up to 125 bytes as hex";
                return false;
            }
            return true;
    }
    return false;
}

std::string format(const info& p, const text::bytes& wire) {
    switch (p.type) {
        case kind::text: return std::string(wire.begin(), wire.end());
        case kind::number: {
            std::uint64_t v = 0;
            for (std::uint8_t b : wire) v = (v << 8) | b;
            return std::to_string(v);
        }
        case kind::serial: return serial_text(wire);
        case kind::raw: return text::hex(wire.data(), wire.size());
    }
    return "";
}

}  // namespace params
