/*
 * Turns template trees and scenes into one flat run of bytes and back. Writing walks the tree
 * depth first and gives objects their indexes in that order, so a parent is always listed before
 * its children. Reading relies on this: it checks a parent index against the objects already read,
 * then rebuilds the tree in one pass from the back. The reading calls must follow the order of the
 * writing calls exactly, since apart from the kind byte of a property value nothing in the bytes
 * says what comes next.
 */
#include "appbridge/Platform/Assets/TemplateBinary.h"

#include "appbridge/Platform/AssetBundle/LittleEndian.h"
#include "appbridge/Platform/Errors.h"

#include <algorithm>
#include <bit>
#include <limits>

namespace Platform
{
namespace
{
// Cannot clash with a real index: the count is itself 32 bits wide, so the highest index is at
// most 0xFFFFFFFE.
constexpr std::uint32_t kNoParent = 0xFFFFFFFF;
// The smallest object: parent, empty name, active flag, ten floats, no components.
constexpr std::size_t kMinNodeSize = 4 + 4 + 1 + 40 + 4;

class Writer
{
public:
    Bytes Out;

    template <class T> void Put(T value) { LittleEndian::Append<T>(Out, value); }
    void PutFloat(float value) { Put<std::uint32_t>(std::bit_cast<std::uint32_t>(value)); }
    void PutString(std::string_view text)
    {
        // The length is stored in 32 bits; a longer text would have its length cut by the cast
        // below, and the reader would lose its place.
        if (text.size() > std::numeric_limits<std::uint32_t>::max())
            throw ArgumentError("A template string is too long.");
        Put<std::uint32_t>(static_cast<std::uint32_t>(text.size()));
        Out.insert(Out.end(), text.begin(), text.end());
    }
    void PutValue(const PropertyValue& value)
    {
        // The enum's numeric value goes into the stored bytes, so renumbering the kinds would
        // change the meaning of data already written.
        Put<std::uint8_t>(static_cast<std::uint8_t>(value.GetKind()));
        std::visit(
            [&](const auto& v)
            {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, bool>)
                    Put<std::uint8_t>(v ? 1 : 0);
                else if constexpr (std::is_same_v<T, std::int64_t>)
                    Put<std::uint64_t>(static_cast<std::uint64_t>(v));
                else if constexpr (std::is_same_v<T, double>)
                    Put<std::uint64_t>(std::bit_cast<std::uint64_t>(v));
                else if constexpr (std::is_same_v<T, std::string>)
                    PutString(v);
                else if constexpr (std::is_same_v<T, AssetReference>)
                    PutString(v.Path);
                else
                {
                    // What remains is the list: a count, then its items, each with its own kind
                    // byte through a recursive call.
                    Put<std::uint32_t>(static_cast<std::uint32_t>(v.size()));
                    for (const PropertyValue& item : v)
                        PutValue(item);
                }
            },
            value.Value());
    }
    // Writes an object and then its subtree. `count` is shared by the whole recursion, so it is
    // both the next free index and the total so far. For A with children B and C, and D under B,
    // the records are A 0 (no parent), B 1 (parent 0), D 2 (parent 1), C 3 (parent 0).
    void PutNodes(const TemplateNode& node, std::uint32_t parent, std::uint32_t& count)
    {
        const std::uint32_t index = count++;
        Put<std::uint32_t>(parent);
        PutString(node.Name);
        Put<std::uint8_t>(node.Active ? 1 : 0);
        for (float f : {node.LocalPosition.x, node.LocalPosition.y, node.LocalPosition.z,
                        node.LocalRotation.x, node.LocalRotation.y, node.LocalRotation.z,
                        node.LocalRotation.w, node.LocalScale.x, node.LocalScale.y, node.LocalScale.z})
            PutFloat(f);
        Put<std::uint32_t>(static_cast<std::uint32_t>(node.Components.size()));
        for (const TemplateComponent& component : node.Components)
        {
            PutString(component.TypeName);
            Put<std::uint32_t>(static_cast<std::uint32_t>(component.Properties.size()));
            for (const auto& [name, value] : component.Properties)
            {
                PutString(name);
                PutValue(value);
            }
        }
        for (const TemplateNode& child : node.Children)
            PutNodes(child, index, count);
    }
    // The object count goes first; it is known once the objects are written.
    void PutForest(const std::vector<const TemplateNode*>& roots)
    {
        // Kept as an offset, not a pointer, because Out may reallocate while the objects are
        // appended. In a scene the name comes first: for "Main" the count sits at offset 8.
        const std::size_t countAt = Out.size();
        Put<std::uint32_t>(0);
        std::uint32_t count = 0;
        for (const TemplateNode* root : roots)
            PutNodes(*root, kNoParent, count);
        LittleEndian::Write<std::uint32_t>(Out.data() + countAt, count);
    }
};

// Reads forward through bytes it does not own, which must outlive it. The position moves on only
// after a check against the bytes left, so it never passes the end.
class Reader
{
public:
    explicit Reader(ByteView bytes) : m_P(bytes.data()), m_End(bytes.data() + bytes.size()) {}

    std::size_t Remaining() const noexcept { return static_cast<std::size_t>(m_End - m_P); }
    template <class T> T Get()
    {
        if (Remaining() < sizeof(T))
            throw FormatError("The template data ends too early.");
        T value = LittleEndian::Read<T>(m_P);
        m_P += sizeof(T);
        return value;
    }
    float GetFloat() { return std::bit_cast<float>(Get<std::uint32_t>()); }
    bool GetFlag()
    {
        const auto flag = Get<std::uint8_t>();
        if (flag > 1)
            throw FormatError("A template flag is neither 0 nor 1.");
        return flag == 1;
    }
    std::string GetString()
    {
        const auto length = Get<std::uint32_t>();
        // Compares the length with what is left instead of advancing the pointer first, which
        // could go far outside the buffer.
        if (Remaining() < length)
            throw FormatError("A template string runs past the end of the data.");
        std::string text(reinterpret_cast<const char*>(m_P), length);
        m_P += length;
        return text;
    }
    // A count of items that take at least `minItemSize` bytes each, checked against what is left.
    std::uint32_t GetCount(std::size_t minItemSize)
    {
        const auto count = Get<std::uint32_t>();
        // Checked before the caller allocates, so a tiny input cannot ask for billions of items:
        // 1000 objects of at least 53 bytes need 53,000 bytes left. The product is taken in 64
        // bits, where it cannot overflow.
        if (static_cast<std::uint64_t>(count) * minItemSize > Remaining())
            throw FormatError("A template count is larger than the data.");
        return count;
    }
    // Mirror of PutValue. `inList` is true for the items of a list, which keeps the recursion to
    // one level whatever the bytes say.
    PropertyValue GetValue(bool inList)
    {
        // A byte that matches no kind leaves the switch without returning and reaches the throw at
        // the end.
        const auto kind = static_cast<PropertyValue::Kind>(Get<std::uint8_t>());
        switch (kind)
        {
        case PropertyValue::Kind::Bool:
            return PropertyValue(GetFlag());
        case PropertyValue::Kind::Integer:
            return PropertyValue(static_cast<std::int64_t>(Get<std::uint64_t>()));
        case PropertyValue::Kind::Number:
            return PropertyValue(std::bit_cast<double>(Get<std::uint64_t>()));
        case PropertyValue::Kind::String:
            return PropertyValue(GetString());
        case PropertyValue::Kind::Asset:
            return PropertyValue(AssetReference{GetString()});
        case PropertyValue::Kind::List:
        {
            if (inList)
                throw FormatError("A property list holds a list.");
            // The smallest item takes two bytes: a kind byte and a one-byte flag.
            std::vector<PropertyValue> items(GetCount(2));
            for (PropertyValue& item : items)
                item = GetValue(true);
            return PropertyValue(std::move(items));
        }
        }
        throw FormatError("Unknown property value kind.");
    }

    // Reads the object list and returns the roots, children in the order listed.
    std::vector<TemplateNode> GetForest()
    {
        const std::uint32_t count = GetCount(kMinNodeSize);
        std::vector<TemplateNode> nodes(count);
        std::vector<std::uint32_t> parents(count);
        std::vector<int> depths(count);
        for (std::uint32_t i = 0; i < count; ++i)
        {
            TemplateNode& node = nodes[i];
            parents[i] = Get<std::uint32_t>();
            // Rules out cycles and objects that are their own parent, and makes the look-up in
            // `depths` below valid. The first object can therefore only be a root.
            if (parents[i] != kNoParent && parents[i] >= i)
                throw FormatError("A template object names a parent that does not come before it.");
            // A root has depth 1 and a child one more than its parent, so a chain of 64 objects
            // passes and the 65th is refused.
            depths[i] = parents[i] == kNoParent ? 1 : depths[parents[i]] + 1;
            if (depths[i] > kMaxTemplateDepth)
                throw FormatError("A template nests deeper than 64 objects.");
            node.Name = GetString();
            node.Active = GetFlag();
            // Items in braces are evaluated left to right, so the floats are read in the order
            // PutNodes wrote them; function arguments in parentheses would not promise that.
            node.LocalPosition = {GetFloat(), GetFloat(), GetFloat()};
            node.LocalRotation = {GetFloat(), GetFloat(), GetFloat(), GetFloat()};
            node.LocalScale = {GetFloat(), GetFloat(), GetFloat()};
            // A component takes at least 8 bytes: the length of its type name and its property
            // count, four each.
            node.Components.resize(GetCount(8));
            for (TemplateComponent& component : node.Components)
            {
                component.TypeName = GetString();
                // A property takes at least 5 bytes: a four-byte name length and the kind byte of
                // its value.
                component.Properties.resize(GetCount(5));
                for (auto& [name, value] : component.Properties)
                {
                    name = GetString();
                    value = GetValue(false);
                }
            }
        }
        // Objects are moved into their parents from the last one back, so that every object
        // already holds all its children (gathered last first) when it is moved.
        std::vector<TemplateNode> roots;
        for (std::uint32_t i = count; i-- > 0;)
        {
            // With A 0, B 1 and C 3 under A, and D 2 under B, the pass moves C into A, D into B,
            // then B into A. A now holds C, B, and reversing restores B, C.
            std::reverse(nodes[i].Children.begin(), nodes[i].Children.end());
            if (parents[i] == kNoParent)
                roots.push_back(std::move(nodes[i]));
            else
                nodes[parents[i]].Children.push_back(std::move(nodes[i]));
        }
        // The roots were gathered last first too.
        std::reverse(roots.begin(), roots.end());
        return roots;
    }

    void ExpectEnd() const
    {
        if (Remaining() != 0)
            throw FormatError("Bytes follow the template data.");
    }

private:
    const std::uint8_t* m_P;
    const std::uint8_t* m_End;
};
} // namespace

Bytes TemplateBinary::EncodeTemplate(const TemplateNode& root)
{
    Writer writer;
    writer.PutForest({&root});
    // A member of a local is not moved on return by itself; without the move the whole buffer
    // would be copied.
    return std::move(writer.Out);
}

TemplateNode TemplateBinary::DecodeTemplate(ByteView bytes)
{
    Reader reader(bytes);
    std::vector<TemplateNode> roots = reader.GetForest();
    reader.ExpectEnd();
    // Also refuses an object count of zero, so front() below has an element.
    if (roots.size() != 1)
        throw FormatError("A template has exactly one root object.");
    return std::move(roots.front());
}

Bytes TemplateBinary::EncodeScene(const SceneDescription& scene)
{
    Writer writer;
    writer.PutString(scene.Name);
    // Pointers into the scene's own roots, to avoid copying whole trees; they are used only within
    // this call.
    std::vector<const TemplateNode*> roots;
    for (const TemplateNode& root : scene.Roots)
        roots.push_back(&root);
    writer.PutForest(roots);
    return std::move(writer.Out);
}

SceneDescription TemplateBinary::DecodeScene(ByteView bytes)
{
    Reader reader(bytes);
    SceneDescription scene;
    scene.Name = reader.GetString();
    scene.Roots = reader.GetForest();
    reader.ExpectEnd();
    return scene;
}
} // namespace Platform
