Attribute VB_Name = "AddInEntry"
' AddInEntry: the add-in's one entry point. SharedBridge returns the one
' DblBridgeShared of this Office session; it loads nothing itself (the
' instance's first call does, from the add-in's folder), so a worksheet
' formula that calls it gets an object and nothing more.
'
' From a workbook with a reference to the project DblBridgeAddIn:
'     Dim bridge As DblBridgeAddIn.DblBridgeShared
'     Set bridge = DblBridgeAddIn.SharedBridge()
' or late-bound, without a reference:
'     Dim bridge As Object
'     Set bridge = Application.Run("DblBridge.xlam!SharedBridge")
Option Explicit

Private mSharedBridge As DblBridgeShared

Public Function SharedBridge() As DblBridgeShared
    If mSharedBridge Is Nothing Then Set mSharedBridge = New DblBridgeShared
    Set SharedBridge = mSharedBridge
End Function
