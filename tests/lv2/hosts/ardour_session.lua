-- Ardour, headless on its dummy backend, as a user would drive it: record takes, insert
-- the plugin, set it, automate it, save; or load the saved session and export. One phase per
-- process; ardour_test.py writes the plan (a Lua table) and reads what this prints.
local plan = dofile(arg[1])

local function say(...)
  local fields = {}
  for i, v in ipairs({...}) do fields[i] = tostring(v) end
  print(table.concat(fields, "\t"))
  io.stdout:flush()
end

local function wait_until(what, seconds, done)
  local waited = 0
  while not done() do
    assert(waited < seconds * 1000, "timed out waiting for " .. what)
    ARDOUR.LuaAPI.usleep(10000)
    waited = waited + 10
  end
end

local function start_engine()
  ARDOUR.config():set_hide_dummy_backend(false)
  local backend = AudioEngine:set_backend("None (Dummy)", "", "")
  assert(backend, "no dummy backend")
  backend:set_device_name(plan.device)
  AudioEngine:set_sample_rate(plan.rate)
  AudioEngine:set_buffer_size(plan.period)
  assert(AudioEngine:start(false) == 0, "the engine did not start")
end

-- Control parameters by their port names: Ardour numbers them in port order.
local function parameters(insert)
  local plugin = insert:to_insert():plugin(0)
  local found = {}
  for ordinal = 0, plugin:parameter_count() - 1 do
    local port, valid = plugin:nth_parameter(ordinal, true)
    if port and plugin:parameter_is_control(port) and plugin:parameter_is_input(port) then
      found[plugin:parameter_label(port)] = {ordinal = ordinal, port = port}
    end
  end
  return found
end

local function only_region(track)
  local found
  local count = 0
  for region in track:to_track():playlist():region_list():iter() do
    count = count + 1
    say("REGION", track:name(), region:name(), region:position():samples(), region:length():samples())
    found = region
  end
  assert(count == 1, track:name() .. " holds " .. count .. " regions")
  assert(found, track:name() .. " holds no region")
  return found
end

local function record(session)
  -- Only the new tracks record: a track of an earlier take keeps what it has.
  for route in session:get_tracks():iter() do
    route:rec_enable_control():set_value(0, PBD.GroupControlDisposition.NoGroup)
  end
  local tracks = {}
  for _, name in ipairs(plan.record) do
    local list = session:new_audio_track(1, 2, nil, 1, name, ARDOUR.PresentationInfo.max_order,
                                         ARDOUR.TrackMode.Normal, true, false)
    local track = list:front()
    assert(track:name() == name, "track named " .. track:name())
    track:rec_enable_control():set_value(1, PBD.GroupControlDisposition.NoGroup)
    tracks[#tracks + 1] = track
  end
  session:request_locate(0, false, ARDOUR.LocateTransportDisposition.MustStop, ARDOUR.TransportRequestSource.TRS_UI)
  wait_until("the locate", 10, function() return session:transport_sample() == 0 end)
  session:maybe_enable_record(false)
  session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
  wait_until("the take", 30, function() return session:transport_sample() >= plan.take end)
  session:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
  wait_until("the stop", 60, function() return session:transport_stopped() end)
  -- The capture's region appears once the butler has written the take, after the stop; the
  -- tracks stay armed until it has, as a track disarmed before that may lose its take.
  for _, track in ipairs(tracks) do
    wait_until("the take's region", 60, function() return track:to_track():playlist():n_regions() == 1 end)
  end
  session:disable_record(false, false)
  for _, track in ipairs(tracks) do
    track:rec_enable_control():set_value(0, PBD.GroupControlDisposition.NoGroup)
    -- The take as it was captured: no fades, one second into the session.
    local region = only_region(track)
    local audio = region:to_audioregion()
    audio:set_fade_in_active(false)
    audio:set_fade_out_active(false)
    region:set_position(Temporal.timepos_t(plan.offset))
  end
end

local function insert_plugins(session)
  for _, want in ipairs(plan.plugins) do
    local track = session:route_by_name(want.track)
    assert(not track:isnil(), "no track " .. want.track)
    -- The plugin by its LV2 URI, or with plan.kind "VST3" by its VST3 class id.
    local kind = plan.kind == "VST3" and ARDOUR.PluginType.VST3 or ARDOUR.PluginType.LV2
    local insert = ARDOUR.LuaAPI.new_plugin(session, plan.uri, kind, "")
    assert(not insert:isnil(), "Ardour cannot make " .. plan.uri)
    assert(track:add_processor_by_index(insert, 0, nil, true) == 0, "the plugin did not go in")
    local ordinals = parameters(insert)
    if want.preset then
      local plugin = insert:to_insert():plugin(0)
      local preset = plugin:preset_by_label(want.preset)
      assert(preset, "Ardour does not list the preset " .. want.preset)
      assert(plugin:load_preset(preset), "the preset did not load")
    end
    for label, value in pairs(want.values or {}) do
      assert(ordinals[label], "no parameter " .. label)
      assert(ARDOUR.LuaAPI.set_processor_param(insert, ordinals[label].ordinal, value), "cannot set " .. label)
    end
    for _, automation in ipairs(want.automation or {}) do
      local parameter = ordinals[automation.label]
      local list, control = ARDOUR.LuaAPI.plugin_automation(insert, parameter.ordinal)
      assert(not list:isnil(), "no automation for " .. automation.label)
      for _, point in ipairs(automation.points) do
        control:add(Temporal.timepos_t(point[1]), point[2], false, false)
      end
      local automated = insert:to_insert():to_automatable():automation_control(
        Evoral.Parameter(ARDOUR.AutomationType.PluginAutomation, 0, parameter.port), false)
      assert(not automated:isnil(), "no control for " .. automation.label)
      automated:set_automation_state(ARDOUR.AutoState.Play)
    end
    if want.bypass then
      -- Ardour's own bypass button: it drives the plugin's enabled port.
      insert:to_insert():enable(false)
    end
    -- The two outputs go to the master's two inputs unpanned, unless the plan keeps the panner.
    if not want.panned then track:panner_shell():set_bypassed(true) end
  end
end

local function report(session)
  for _, want in ipairs(plan.plugins) do
    local track = session:route_by_name(want.track)
    local insert = track:nth_plugin(0)
    assert(not insert:isnil(), want.track .. " lost its plugin")
    say("PLUGIN", want.track, insert:to_insert():plugin(0):unique_id())
    for label, parameter in pairs(parameters(insert)) do
      local value = ARDOUR.LuaAPI.get_processor_param(insert, parameter.ordinal, true)
      say("PARAMETER", want.track, label, string.format("%.9g", value))
    end
    local region = only_region(track)
    say("TAKE", want.track, region:to_audioregion():source(0):to_filesource():path(),
        region:position():samples(), region:start():samples(), region:length():samples())
  end
end

-- Each track alone into the master, exported from there as 32-bit float.
local function export(session)
  local master = session:master_out()
  for _, want in ipairs(plan.exports) do
    for track in session:get_tracks():iter() do
      track:output():disconnect_all(nil)
    end
    local output = session:route_by_name(want.track):output()
    for channel = 0, 1 do
      assert(output:connect(output:audio(channel), master:input():audio(channel):name(), nil) == 0,
             "cannot connect " .. want.track)
    end
    -- A new exporter each time: a second run of the same one writes an empty file.
    local exporter = session:simple_export()
    exporter:set_folder(want.folder)
    exporter:set_name(want.track)
    assert(exporter:set_preset(plan.preset), "Ardour does not know the export preset")
    exporter:set_range(0, want.length)
    assert(exporter:check_outputs(), "nothing to export")
    assert(exporter:run_export(), "the export failed")
    say("EXPORTED", want.track, want.folder)
  end
end

start_engine()
for info in ARDOUR.LuaAPI.list_plugins():iter() do
  say("LISTED", info.unique_id, info.name)
end
if plan.phase == "record" then
  local session = plan.create and create_session(plan.dir, plan.name, plan.rate) or load_session(plan.dir, plan.name)
  assert(session, "no session")
  record(session)
  if plan.plugins then insert_plugins(session) end
  session:save_state("", false, false, false, false, false)
  say("SAVED")
elseif plan.phase == "export" then
  local session = load_session(plan.dir, plan.name)
  assert(session, "the saved session did not load")
  report(session)
  export(session)
end
say("DONE")
