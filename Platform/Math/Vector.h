// The engine's small value types for placement: Vector3 and Quaternion (x, y, z, w), with
// the few operations the scene graph needs to compose placements.
// Plain values; any thread.
#pragma once

#include <cmath>

namespace Platform
{
struct Vector3
{
    float x = 0, y = 0, z = 0;

    static constexpr Vector3 Zero() { return {0, 0, 0}; }
    static constexpr Vector3 One() { return {1, 1, 1}; }

    bool operator==(const Vector3&) const = default;
    Vector3 operator+(const Vector3& o) const { return {x + o.x, y + o.y, z + o.z}; }
    Vector3 operator-(const Vector3& o) const { return {x - o.x, y - o.y, z - o.z}; }
    Vector3 operator*(float s) const { return {x * s, y * s, z * s}; }
    /// Component-wise product (scale composition).
    Vector3 Scale(const Vector3& o) const { return {x * o.x, y * o.y, z * o.z}; }
};

struct Quaternion
{
    float x = 0, y = 0, z = 0, w = 1;

    static constexpr Quaternion Identity() { return {0, 0, 0, 1}; }

    bool operator==(const Quaternion&) const = default;

    Quaternion operator*(const Quaternion& q) const
    {
        return {w * q.x + x * q.w + y * q.z - z * q.y, w * q.y + y * q.w + z * q.x - x * q.z,
                w * q.z + z * q.w + x * q.y - y * q.x, w * q.w - x * q.x - y * q.y - z * q.z};
    }

    /// Rotates a vector by this (unit) quaternion.
    Vector3 Rotate(const Vector3& v) const
    {
        // v' = v + 2w (u x v) + 2 u x (u x v), u = (x, y, z)
        const Vector3 u{x, y, z};
        const Vector3 uv{u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
        const Vector3 uuv{u.y * uv.z - u.z * uv.y, u.z * uv.x - u.x * uv.z, u.x * uv.y - u.y * uv.x};
        return v + uv * (2.0f * w) + uuv * 2.0f;
    }

    Quaternion Inverse() const
    {
        const float n = x * x + y * y + z * z + w * w;
        return {-x / n, -y / n, -z / n, w / n};
    }

    /// Rotation of `degrees` about the unit axis (ax, ay, az).
    static Quaternion AngleAxis(float degrees, const Vector3& axis)
    {
        const float half = degrees * 3.14159265358979f / 360.0f;
        const float s = std::sin(half);
        return {axis.x * s, axis.y * s, axis.z * s, std::cos(half)};
    }
};
} // namespace Platform
