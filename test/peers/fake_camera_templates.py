"""Reply templates of the fake ONVIF camera, written from the public ONVIF schemas.

Pure data: each entry is the text of one reply body (or of one part of it) with
str.format fields that fake_camera.py fills from the camera's state. Nothing here runs.
"""

GENERIC_PT = "http://www.onvif.org/ver10/tptz/PanTiltSpaces/PositionGenericSpace"
GENERIC_ZOOM = "http://www.onvif.org/ver10/tptz/ZoomSpaces/PositionGenericSpace"

NAMESPACES = (
    'xmlns:env="http://www.w3.org/2003/05/soap-envelope" '
    'xmlns:ter="http://www.onvif.org/ver10/error" '
    'xmlns:tt="http://www.onvif.org/ver10/schema" '
    'xmlns:tds="http://www.onvif.org/ver10/device/wsdl" '
    'xmlns:trt="http://www.onvif.org/ver10/media/wsdl" '
    'xmlns:tptz="http://www.onvif.org/ver20/ptz/wsdl" '
    'xmlns:tev="http://www.onvif.org/ver10/events/wsdl" '
    'xmlns:wsnt="http://docs.oasis-open.org/wsn/b-2" '
    'xmlns:wsa="http://www.w3.org/2005/08/addressing" '
    'xmlns:wstop="http://docs.oasis-open.org/wsn/t-1" '
    'xmlns:dom0="http://www.axis.com/2009/event" '
    'xmlns:tns1="http://www.onvif.org/ver10/topics" '
    'xmlns:tnsaxis="http://www.axis.com/2009/event/topics" '
    'xmlns:wsrf-rw="http://docs.oasis-open.org/wsrf/rw-2"'
)

ENVELOPE = '<?xml version="1.0" encoding="UTF-8"?>\n<env:Envelope {namespaces}>{header}<env:Body>{body}</env:Body></env:Envelope>'

FAULT = ('<env:Fault><env:Code><env:Value>{code}</env:Value>{subcodes}</env:Code>'
         '<env:Reason><env:Text xml:lang="en">{reason}</env:Text></env:Reason></env:Fault>')
SUBCODE = '<env:Subcode><env:Value>{value}</env:Value>{inner}</env:Subcode>'

# ---- parts --------------------------------------------------------------------------

VIDEO_SOURCE_CONFIG = ('<{tag} token="{token}"><tt:Name>{name}</tt:Name><tt:UseCount>{use}</tt:UseCount>'
                       '<tt:SourceToken>{source}</tt:SourceToken>'
                       '<tt:Bounds x="0" y="0" width="1920" height="1080"/></{tag}>')

AUDIO_SOURCE_CONFIG = ('<{tag} token="{token}"><tt:Name>{name}</tt:Name><tt:UseCount>{use}</tt:UseCount>'
                       '<tt:SourceToken>{source}</tt:SourceToken></{tag}>')

MULTICAST = ('<tt:Multicast><tt:Address><tt:Type>IPv4</tt:Type><tt:IPv4Address>0.0.0.0</tt:IPv4Address>'
             '</tt:Address><tt:Port>0</tt:Port><tt:TTL>5</tt:TTL><tt:AutoStart>false</tt:AutoStart></tt:Multicast>')

VIDEO_ENCODER_CONFIG = ('<{tag} token="{token}"><tt:Name>{name}</tt:Name><tt:UseCount>{use}</tt:UseCount>'
                        '<tt:Encoding>{encoding}</tt:Encoding><tt:Resolution><tt:Width>{width}</tt:Width>'
                        '<tt:Height>{height}</tt:Height></tt:Resolution><tt:Quality>{quality}</tt:Quality>'
                        '<tt:RateControl><tt:FrameRateLimit>{fps}</tt:FrameRateLimit>'
                        '<tt:EncodingInterval>{interval}</tt:EncodingInterval><tt:BitrateLimit>{bitrate}</tt:BitrateLimit>'
                        '</tt:RateControl>{h264}' + MULTICAST + '<tt:SessionTimeout>PT{timeout}S</tt:SessionTimeout></{tag}>')

H264_PART = '<tt:H264><tt:GovLength>{gov}</tt:GovLength><tt:H264Profile>{profile}</tt:H264Profile></tt:H264>'

AUDIO_ENCODER_CONFIG = ('<{tag} token="{token}"><tt:Name>{name}</tt:Name><tt:UseCount>{use}</tt:UseCount>'
                        '<tt:Encoding>{encoding}</tt:Encoding><tt:Bitrate>{bitrate}</tt:Bitrate>'
                        '<tt:SampleRate>{samplerate}</tt:SampleRate>' + MULTICAST +
                        '<tt:SessionTimeout>PT{timeout}S</tt:SessionTimeout></{tag}>')

PTZ_CONFIG = ('<{tag} token="{token}"><tt:Name>{name}</tt:Name><tt:UseCount>{use}</tt:UseCount>'
              '<tt:NodeToken>{node}</tt:NodeToken>{pt_space}{zoom_space}{pt_limits}{zoom_limits}</{tag}>')
PTZ_PT_SPACE = '<tt:DefaultAbsolutePantTiltPositionSpace>{uri}</tt:DefaultAbsolutePantTiltPositionSpace>'
PTZ_ZOOM_SPACE = '<tt:DefaultAbsoluteZoomPositionSpace>{uri}</tt:DefaultAbsoluteZoomPositionSpace>'
PTZ_PT_LIMITS = ('<tt:PanTiltLimits><tt:Range><tt:URI>{uri}</tt:URI><tt:XRange><tt:Min>{x0}</tt:Min><tt:Max>{x1}</tt:Max>'
                 '</tt:XRange><tt:YRange><tt:Min>{y0}</tt:Min><tt:Max>{y1}</tt:Max></tt:YRange></tt:Range></tt:PanTiltLimits>')
PTZ_ZOOM_LIMITS = ('<tt:ZoomLimits><tt:Range><tt:URI>{uri}</tt:URI><tt:XRange><tt:Min>{x0}</tt:Min><tt:Max>{x1}</tt:Max>'
                   '</tt:XRange></tt:Range></tt:ZoomLimits>')

PROFILE = '<{tag} token="{token}" fixed="{fixed}"><tt:Name>{name}</tt:Name>{configs}</{tag}>'

SPACE_2D = ('<tt:AbsolutePanTiltPositionSpace><tt:URI>{uri}</tt:URI><tt:XRange><tt:Min>{x0}</tt:Min><tt:Max>{x1}</tt:Max>'
            '</tt:XRange><tt:YRange><tt:Min>{y0}</tt:Min><tt:Max>{y1}</tt:Max></tt:YRange></tt:AbsolutePanTiltPositionSpace>')
SPACE_1D = ('<tt:AbsoluteZoomPositionSpace><tt:URI>{uri}</tt:URI><tt:XRange><tt:Min>{x0}</tt:Min><tt:Max>{x1}</tt:Max>'
            '</tt:XRange></tt:AbsoluteZoomPositionSpace>')

PAN_TILT_VECTOR = '<tt:PanTilt x="{x}" y="{y}" space="{space}"/>'
ZOOM_VECTOR = '<tt:Zoom x="{x}" space="{space}"/>'

PRESET = '<tptz:Preset token="{token}"><tt:Name>{name}</tt:Name><tt:PTZPosition>{position}</tt:PTZPosition></tptz:Preset>'

NETWORK_INTERFACE = ('<tds:NetworkInterfaces token="{token}"><tt:Enabled>true</tt:Enabled><tt:Info><tt:Name>{name}</tt:Name>'
                     '<tt:HwAddress>{hw}</tt:HwAddress></tt:Info></tds:NetworkInterfaces>')

CAPABILITY_DEVICE = '<tt:Device><tt:XAddr>{xaddr}</tt:XAddr></tt:Device>'
CAPABILITY_EVENTS = ('<tt:Events><tt:XAddr>{xaddr}</tt:XAddr><tt:WSSubscriptionPolicySupport>false'
                     '</tt:WSSubscriptionPolicySupport><tt:WSPullPointSupport>false</tt:WSPullPointSupport>'
                     '<tt:WSPausableSubscriptionManagerInterfaceSupport>false'
                     '</tt:WSPausableSubscriptionManagerInterfaceSupport></tt:Events>')
CAPABILITY_MEDIA = ('<tt:Media><tt:XAddr>{xaddr}</tt:XAddr><tt:StreamingCapabilities><tt:RTPMulticast>false</tt:RTPMulticast>'
                    '<tt:RTP_TCP>true</tt:RTP_TCP><tt:RTP_RTSP_TCP>true</tt:RTP_RTSP_TCP></tt:StreamingCapabilities></tt:Media>')
CAPABILITY_PTZ = '<tt:PTZ><tt:XAddr>{xaddr}</tt:XAddr></tt:PTZ>'

INT_RANGE = '<tt:{tag}><tt:Min>{min}</tt:Min><tt:Max>{max}</tt:Max></tt:{tag}>'
RESOLUTION = '<tt:ResolutionsAvailable><tt:Width>{width}</tt:Width><tt:Height>{height}</tt:Height></tt:ResolutionsAvailable>'

AUDIO_OPTION = ('<tt:Options><tt:Encoding>{encoding}</tt:Encoding><tt:BitrateList>{bitrates}</tt:BitrateList>'
                '<tt:SampleRateList>{samplerates}</tt:SampleRateList></tt:Options>')
ITEM = '<tt:Items>{value}</tt:Items>'

SIMPLE_ITEM = '<tt:SimpleItem Name="{name}" Value="{value}"/>'

# ---- whole reply bodies --------------------------------------------------------------

REPLIES = {
    "GetCapabilities": '<tds:GetCapabilitiesResponse><tds:Capabilities>{capabilities}</tds:Capabilities></tds:GetCapabilitiesResponse>',
    "GetDeviceInformation":
        '<tds:GetDeviceInformationResponse><tds:Manufacturer>{manufacturer}</tds:Manufacturer><tds:Model>{model}</tds:Model>'
        '<tds:FirmwareVersion>{firmware}</tds:FirmwareVersion><tds:SerialNumber>{serial}</tds:SerialNumber>'
        '<tds:HardwareId>{hardware}</tds:HardwareId></tds:GetDeviceInformationResponse>',
    "GetNetworkInterfaces": '<tds:GetNetworkInterfacesResponse>{interfaces}</tds:GetNetworkInterfacesResponse>',
    "GetProfiles": '<trt:GetProfilesResponse>{profiles}</trt:GetProfilesResponse>',
    "CreateProfile": '<trt:CreateProfileResponse>{profile}</trt:CreateProfileResponse>',
    "DeleteProfile": '<trt:DeleteProfileResponse/>',
    "GetVideoEncoderConfigurations": '<trt:GetVideoEncoderConfigurationsResponse>{configs}</trt:GetVideoEncoderConfigurationsResponse>',
    "GetVideoEncoderConfiguration": '<trt:GetVideoEncoderConfigurationResponse>{config}</trt:GetVideoEncoderConfigurationResponse>',
    "SetVideoEncoderConfiguration": '<trt:SetVideoEncoderConfigurationResponse/>',
    "AddVideoEncoderConfiguration": '<trt:AddVideoEncoderConfigurationResponse/>',
    "GetVideoEncoderConfigurationOptions":
        '<trt:GetVideoEncoderConfigurationOptionsResponse><trt:Options{guaranteed}>{quality}{jpeg}{h264}</trt:Options>'
        '</trt:GetVideoEncoderConfigurationOptionsResponse>',
    "JpegOptions": '<tt:JPEG>{resolutions}{fps}{interval}</tt:JPEG>',
    "H264Options": '<tt:H264>{resolutions}{gov}{fps}{interval}{profiles}</tt:H264>',
    "H264Profile": '<tt:H264ProfilesSupported>{profile}</tt:H264ProfilesSupported>',
    "GetVideoSourceConfigurations": '<trt:GetVideoSourceConfigurationsResponse>{configs}</trt:GetVideoSourceConfigurationsResponse>',
    "GetVideoSourceConfigurationOptions":
        '<trt:GetVideoSourceConfigurationOptionsResponse><trt:Options><tt:BoundsRange><tt:XRange><tt:Min>0</tt:Min>'
        '<tt:Max>0</tt:Max></tt:XRange><tt:YRange><tt:Min>0</tt:Min><tt:Max>0</tt:Max></tt:YRange><tt:WidthRange>'
        '<tt:Min>1920</tt:Min><tt:Max>1920</tt:Max></tt:WidthRange><tt:HeightRange><tt:Min>1080</tt:Min><tt:Max>1080'
        '</tt:Max></tt:HeightRange></tt:BoundsRange>{tokens}</trt:Options></trt:GetVideoSourceConfigurationOptionsResponse>',
    "VideoSourceToken": '<tt:VideoSourceTokensAvailable>{token}</tt:VideoSourceTokensAvailable>',
    "AddVideoSourceConfiguration": '<trt:AddVideoSourceConfigurationResponse/>',
    "GetAudioSourceConfigurations": '<trt:GetAudioSourceConfigurationsResponse>{configs}</trt:GetAudioSourceConfigurationsResponse>',
    "AddAudioSourceConfiguration": '<trt:AddAudioSourceConfigurationResponse/>',
    "GetAudioEncoderConfigurations": '<trt:GetAudioEncoderConfigurationsResponse>{configs}</trt:GetAudioEncoderConfigurationsResponse>',
    "GetAudioEncoderConfiguration": '<trt:GetAudioEncoderConfigurationResponse>{config}</trt:GetAudioEncoderConfigurationResponse>',
    "SetAudioEncoderConfiguration": '<trt:SetAudioEncoderConfigurationResponse/>',
    "AddAudioEncoderConfiguration": '<trt:AddAudioEncoderConfigurationResponse/>',
    "RemoveAudioEncoderConfiguration": '<trt:RemoveAudioEncoderConfigurationResponse/>',
    "GetAudioEncoderConfigurationOptions":
        '<trt:GetAudioEncoderConfigurationOptionsResponse><trt:Options>{options}</trt:Options>'
        '</trt:GetAudioEncoderConfigurationOptionsResponse>',
    "GetCompatibleAudioEncoderConfigurations":
        '<trt:GetCompatibleAudioEncoderConfigurationsResponse>{configs}</trt:GetCompatibleAudioEncoderConfigurationsResponse>',
    "GetCompatibleAudioSourceConfigurations":
        '<trt:GetCompatibleAudioSourceConfigurationsResponse>{configs}</trt:GetCompatibleAudioSourceConfigurationsResponse>',
    "AddPTZConfiguration": '<trt:AddPTZConfigurationResponse/>',
    "GetStreamUri": '<trt:GetStreamUriResponse>{uri}</trt:GetStreamUriResponse>',
    "GetSnapshotUri": '<trt:GetSnapshotUriResponse>{uri}</trt:GetSnapshotUriResponse>',
    "MediaUri": ('<trt:MediaUri><tt:Uri>{uri}</tt:Uri><tt:InvalidAfterConnect>false</tt:InvalidAfterConnect>'
                 '<tt:InvalidAfterReboot>false</tt:InvalidAfterReboot><tt:Timeout>PT0S</tt:Timeout></trt:MediaUri>'),
    "GetConfigurations": '<tptz:GetConfigurationsResponse>{configs}</tptz:GetConfigurationsResponse>',
    "GetConfiguration": '<tptz:GetConfigurationResponse>{config}</tptz:GetConfigurationResponse>',
    "GetConfigurationOptions":
        '<tptz:GetConfigurationOptionsResponse><tptz:PTZConfigurationOptions><tt:Spaces>{spaces}</tt:Spaces>'
        '<tt:PTZTimeout><tt:Min>PT1S</tt:Min><tt:Max>PT60S</tt:Max></tt:PTZTimeout></tptz:PTZConfigurationOptions>'
        '</tptz:GetConfigurationOptionsResponse>',
    "GetNode":
        '<tptz:GetNodeResponse><tptz:PTZNode token="{token}" FixedHomePosition="{fixed_home}"><tt:Name>{token}</tt:Name>'
        '<tt:SupportedPTZSpaces>{spaces}</tt:SupportedPTZSpaces><tt:MaximumNumberOfPresets>{max_presets}'
        '</tt:MaximumNumberOfPresets><tt:HomeSupported>{home}</tt:HomeSupported></tptz:PTZNode></tptz:GetNodeResponse>',
    "GetPresets": '<tptz:GetPresetsResponse>{presets}</tptz:GetPresetsResponse>',
    "SetPreset": '<tptz:SetPresetResponse><tptz:PresetToken>{token}</tptz:PresetToken></tptz:SetPresetResponse>',
    "RemovePreset": '<tptz:RemovePresetResponse/>',
    "GotoPreset": '<tptz:GotoPresetResponse/>',
    "GotoHomePosition": '<tptz:GotoHomePositionResponse/>',
    "SetHomePosition": '<tptz:SetHomePositionResponse/>',
    "AbsoluteMove": '<tptz:AbsoluteMoveResponse/>',
    "GetStatus":
        '<tptz:GetStatusResponse><tptz:PTZStatus><tt:Position>{position}</tt:Position>'
        '<tt:UtcTime>{now}</tt:UtcTime></tptz:PTZStatus></tptz:GetStatusResponse>',
    "GetEventProperties":
        '<tev:GetEventPropertiesResponse><tev:TopicNamespaceLocation>'
        'http://www.onvif.org/onvif/ver10/topics/topicns.xml</tev:TopicNamespaceLocation>'
        '<wsnt:FixedTopicSet>true</wsnt:FixedTopicSet><wstop:TopicSet/>'
        '<wsnt:TopicExpressionDialect>http://docs.oasis-open.org/wsn/t-1/TopicExpression/Concrete'
        '</wsnt:TopicExpressionDialect><tev:MessageContentFilterDialect>'
        'http://www.onvif.org/ver10/tev/messageContentFilter/ItemFilter</tev:MessageContentFilterDialect>'
        '<tev:MessageContentSchemaLocation>http://www.onvif.org/onvif/ver10/schema/onvif.xsd'
        '</tev:MessageContentSchemaLocation></tev:GetEventPropertiesResponse>',
    "Subscribe":
        '<wsnt:SubscribeResponse><wsnt:SubscriptionReference><wsa:Address>{address}</wsa:Address>{parameters}'
        '</wsnt:SubscriptionReference><wsnt:CurrentTime>{now}</wsnt:CurrentTime>'
        '<wsnt:TerminationTime>{until}</wsnt:TerminationTime></wsnt:SubscribeResponse>',
    "SubscriptionParameters":
        '<wsa:ReferenceParameters><dom0:SubscriptionId>{id}</dom0:SubscriptionId></wsa:ReferenceParameters>',
    "Renew": '<wsnt:RenewResponse><wsnt:TerminationTime>{until}</wsnt:TerminationTime><wsnt:CurrentTime>{now}'
             '</wsnt:CurrentTime></wsnt:RenewResponse>',
    "Unsubscribe": '<wsnt:UnsubscribeResponse/>',
    "Notify":
        '<wsnt:Notify><wsnt:NotificationMessage><wsnt:SubscriptionReference><wsa:Address>{subscription}</wsa:Address>'
        '</wsnt:SubscriptionReference><wsnt:Topic Dialect="http://www.onvif.org/ver10/tev/topicExpression/ConcreteSet">'
        '{topic}</wsnt:Topic><wsnt:Message><tt:Message UtcTime="{utc}" PropertyOperation="{operation}">'
        '{source}{data}{key}</tt:Message></wsnt:Message></wsnt:NotificationMessage></wsnt:Notify>',
    "NotifyHeader":
        '<env:Header><wsa:Action>http://docs.oasis-open.org/wsn/bw-2/NotificationConsumer/Notify</wsa:Action>'
        '<wsa:To>{to}</wsa:To></env:Header>',
}
