Option VBASupport 1
Option Explicit
' Calls one procedure of the module and gives back, as text, what the
' caller sees: "ok|<result>" or "error|<number>|<source>|<description>".

Private Function Failure() As String
    Failure = "error|" & Err.Number & "|" & Err.Source & "|" & Err.Description
End Function

Public Function CallLoad(ByVal libraryFolder As String) As String
    On Error GoTo Failed
    CallLoad = "ok|" & DblBridgeLoad(libraryFolder)
    Exit Function
Failed:
    CallLoad = Failure()
End Function

Public Function CallUnload() As String
    On Error GoTo Failed
    DblBridgeUnload
    CallUnload = "ok|"
    Exit Function
Failed:
    CallUnload = Failure()
End Function

Public Function CallTriggerWrite(ByVal procAddress As Double) As String
    On Error GoTo Failed
    CallTriggerWrite = "ok|" & DblBridgeTriggerWrite(procAddress, 10)
    Exit Function
Failed:
    CallTriggerWrite = Failure()
End Function

Public Function CallTriggerRead(ByVal procAddress As Double) As String
    On Error GoTo Failed
    CallTriggerRead = "ok|" & DblBridgeTriggerRead(procAddress, 10)
    Exit Function
Failed:
    CallTriggerRead = Failure()
End Function

Public Function CallReceive() As String
    Dim someValues(1 To 4) As Double

    On Error GoTo Failed
    CallReceive = "ok|" & DblBridgeReceive(someValues, 4)
    Exit Function
Failed:
    CallReceive = Failure()
End Function

Public Function CallReadBuffer(ByVal bufferAddress As Double) As String
    Dim someValues(1 To 4) As Double

    On Error GoTo Failed
    DblBridgeReadBuffer bufferAddress, 4, someValues
    CallReadBuffer = "ok|"
    Exit Function
Failed:
    CallReadBuffer = Failure()
End Function
