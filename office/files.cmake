# The two Excel files that the distribution ships: the writer's arguments
# for each, from the source tree at <root>. Included by the build (for the
# tests) and by cmake/dist.cmake.
function(dblbridge_office_arguments root demo_var addin_var)
  set(${demo_var}
      --parts ${root}/office/parts/demo --project DblBridgeDemo
      --id {5D1B0E7A-3C42-4F0B-9A61-2E8D7C4B1F30}
      --module ${root}/vba/DblBridge.bas --module ${root}/vba/DblBridgeDemo.bas
      --module ${root}/vba/DemoPlainVba.bas
      PARENT_SCOPE)
  set(${addin_var}
      --parts ${root}/office/parts/addin --project DblBridgeAddIn
      --id {8A4C2F91-6B3D-4E57-B0C8-71D9E2A5F346}
      --module ${root}/vba/DblBridge.bas --module ${root}/vba/AddInEntry.bas
      --class ${root}/vba/DblBridgeShared.cls
      PARENT_SCOPE)
endfunction()
