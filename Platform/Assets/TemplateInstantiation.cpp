/*
 * Builds a live object tree from a template description, parents before children. The root stays
 * inactive while components are created, given their values and attached, and while the tree is
 * placed under its parent; setting the root's real active flag is the last step.
 */
#include "appbridge/Platform/Assets/TemplateInstantiation.h"

#include "appbridge/Platform/Assets/IComponentProperties.h"
#include "appbridge/Platform/Engine/Scene.h"
#include "appbridge/Platform/Errors.h"
#include "appbridge/Platform/Reflection/TypeRegistry.h"

namespace Platform
{
namespace
{
// Builds under an inactive root, so that nothing is woken before the whole tree exists.
void Build(const TemplateNode& node, SceneObject& object)
{
    Transform& transform = object.GetTransform();
    transform.SetLocalPosition(node.LocalPosition);
    transform.SetLocalRotation(node.LocalRotation);
    transform.SetLocalScale(node.LocalScale);
    for (const TemplateComponent& description : node.Components)
    {
        std::shared_ptr<Component> component = TypeRegistry::CreateComponent(description.TypeName);
        if (!description.Properties.empty())
        {
            auto* target = dynamic_cast<IComponentProperties*>(component.get());
            if (!target)
                throw InvalidOperationError("The component type " + description.TypeName +
                                            " takes no property values from templates.");
            for (const auto& [name, value] : description.Properties)
                target->SetProperty(name, value);
        }
        // Attached after its values are set; a component whose values are refused never joins the
        // object.
        object.AddComponent(component);
    }
    for (const TemplateNode& childNode : node.Children)
    {
        auto child = SceneObject::Create(childNode.Name);
        child->SetActive(childNode.Active);
        // Linked before its own subtree is built, so that a failure further down still leaves it
        // under the root that gets destroyed.
        child->GetTransform().SetParent(&transform);
        Build(childNode, *child);
    }
}
} // namespace

std::shared_ptr<SceneObject> InstantiateTemplateNode(const TemplateNode& node, Transform* parent)
{
    auto root = SceneObject::Create(node.Name);
    root->SetActive(false);
    try
    {
        Build(node, *root);
        root->GetTransform().SetParent(parent);
    }
    catch (...)
    {
        // Runs for a failure in building or in placing the tree, then passes the same error on.
        Scene::Main().DestroyImmediate(root);
        throw;
    }
    // Activating wakes the hierarchy when it is active in the scene.
    root->SetActive(node.Active);
    return root;
}
} // namespace Platform
