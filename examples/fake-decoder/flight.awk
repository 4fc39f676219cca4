# The flights of orva-fake-decoder, which gives the variables types, form,
# freq, step, rate, offset, burst_arg, flights, site, seed and now (see its
# usage text).
function fail(msg) { print "orva-fake-decoder: " msg > "/dev/stderr"; exit 2 }

function number_ok(v) { return v ~ /^-?[0-9]+(\.[0-9]+)?$/ }

# Civil date of a Unix time, "YYYY-MM-DD" and "HH:MM:SS.mmm" in d_date, d_time.
function civil(epoch,   days, secs, z, era, doe, yoe, y, doy, mp, d, m) {
    days = int(epoch / 86400)
    secs = int(epoch) - days * 86400
    z = days + 719468
    era = int(z / 146097)
    doe = z - era * 146097
    yoe = int((doe - int(doe / 1460) + int(doe / 36524) - int(doe / 146096)) / 365)
    y = yoe + era * 400
    doy = doe - (365 * yoe + int(yoe / 4) - int(yoe / 100))
    mp = int((5 * doy + 2) / 153)
    d = doy - int((153 * mp + 2) / 5) + 1
    m = mp < 10 ? mp + 3 : mp - 9
    if (m <= 2) y++
    d_date = sprintf("%04d-%02d-%02d", y, m, d)
    d_time = sprintf("%02d:%02d:%02d.%03d", int(secs / 3600), int(secs % 3600 / 60), secs % 60,
                     int((epoch - int(epoch)) * 1000))
}

function pick(n) { return int(rand() * n) }

function new_flight() {
    type = type_list[flight % ntypes + 1]
    flight++
    t = 0
    phase = 0
    lat = site_lat
    lon = site_lon
    alt = ground
    vv = 0
    burst = burst_arg > 0 ? burst_arg : 28500 + rand() * 3000
    climb_bias = rand() * 0.6 - 0.3
    wind_dir = 50 + rand() * 50
    wind_phase = rand() * 6.28
    temp0 = 8 + rand() * 10
    frame0 = 1000 + pick(4000)
    # The winds change while the sonde flies, as real ones do between its
    # ascent and its descent an hour or two later: real descents meet winds
    # 1 to 2 m/s off those of the ascent at the same heights after under an
    # hour, a change that is already another one a kilometre higher or lower.
    # So the whole column turns by at most 1 degree an hour (0.5 m/s in the
    # jet stream) and strengthens or weakens by at most 0.5 m/s an hour; the
    # rest of the change, about 1.4 m/s an hour, swings with height over
    # wavelengths of 2 to 8 km.
    wind_turn = rand() * 2 - 1
    wind_grow = rand() - 0.5
    wind_swing = 1.5 + rand()
    swing_phase = rand() * 6.28
    # Switched on a moment before it was heard first.
    started = wall - (rate > 0 ? t0 / (step * rate) : 0)
    if (type == "RS41") {
        serial = sprintf("%s%07d", substr("STUVW", 1 + pick(5), 1), pick(10000000))
        subtype = "RS41-SGP"
    } else if (type == "DFM") {
        serial = sprintf("DFM-%08d", 20000000 + pick(10000000))
        subtype = "DFM17"
    } else if (type == "M10") {
        # As on a real sonde: the first group's last two digits 00 to 15.
        serial = sprintf("%d%02d-%d-%05d", 1 + pick(9), pick(16), 1 + pick(9), pick(100000))
        subtype = ""
    } else if (type == "M20") {
        # As on a real sonde: the middle group one digit, 1 to 8.
        serial = sprintf("%03d-%d-%05d", 100 + pick(900), 1 + pick(8), pick(100000))
        subtype = ""
    } else {
        serial = sprintf("iMet-%04X", pick(65536))
        subtype = "iMet-4"
    }
    line_form = form != "" ? form : default_form[type]
    rates()
}

# Climb or fall rate and wind at the current altitude and time.
function rates(   hours) {
    if (phase == 0) vv = 5 + climb_bias + 0.4 * sin(t / 97)
    else if (phase == 1) vv = -5.5 * exp(alt / 14000)
    else vv = 0
    hours = t / 3600
    wind = 4 + 26 * exp(-((alt - 11000) / 4500) ^ 2) + 3 * sin(alt / 3000 + wind_phase)
    wind += hours * (wind_grow + wind_swing / 1.7 * (sin(alt / 280 + swing_phase) + \
                     sin(alt / 610 + 2 * swing_phase) + sin(alt / 1270 + 3 * swing_phase)))
    heading = wind_dir + 25 * sin(alt / 7000) + hours * wind_turn
}

# One second of flight, or less.
function fly(h,   rad) {
    rates()
    if (phase == 0) {
        alt += vv * h
        if (alt >= burst) { alt = burst; phase = 1 }
    } else if (phase == 1) {
        alt += vv * h
        if (alt <= ground) { alt = ground; phase = 2; landed = t }
    }
    if (phase < 2) {
        rad = heading * 3.14159265 / 180
        lat += wind * cos(rad) * h / 111320
        lon += wind * sin(rad) * h / (111320 * cos(lat * 3.14159265 / 180))
    }
    t += h
}

function advance(dt,   n, i) {
    n = int(dt + 0.5)
    if (n < 1) n = 1
    for (i = 0; i < n; i++) fly(dt / n)
}

function temperature(h) {
    if (h < 11000) return temp0 - 6.5 * h / 1000
    if (h < 20000) return temp0 - 71.5
    return temp0 - 71.5 + (h - 20000) / 1000
}

function pressure(h) {
    if (h < 11000) return 1013.25 * (1 - 2.25577e-5 * h) ^ 5.25588
    return 226.32 * exp(-(h - 11000) / 6341.6)
}

function emit(   frame, vh, vz, hd, tc, rh, p, batt, sats, khz) {
    frame = frame0 + int(wall - started)
    civil(wall)
    vh = phase < 2 ? wind * (0.95 + rand() * 0.1) : 0
    vz = phase < 2 ? vv + rand() * 0.4 - 0.2 : 0
    hd = heading % 360
    tc = temperature(alt) + rand() * 0.4 - 0.2
    rh = 85 * exp(-alt / 5000) + 2 + rand() * 3
    p = pressure(alt)
    batt = 3.0 - t * 0.00004 - rand() * 0.05
    sats = 7 + pick(6)
    if (line_form == "json") {
        printf "{\"type\":\"%s\",", type
        if (subtype != "") printf "\"subtype\":\"%s\",", subtype
        printf "\"id\":\"%s\",\"frame\":%d,\"datetime\":\"%sT%sZ\",", serial, frame, d_date, d_time
        printf "\"lat\":%.5f,\"lon\":%.5f,\"alt\":%.1f,\"vel_h\":%.1f,\"heading\":%.1f,\"vel_v\":%.1f,", lat, lon, alt, vh, hd, vz
        printf "\"temp\":%.1f,\"humidity\":%.1f,\"pressure\":%.2f,\"sats\":%d,\"batt\":%.2f,\"freq\":%.3f}\n", tc, rh, p, sats, batt, freq
    } else if (line_form == "kv") {
        printf "type=%s ", type
        if (subtype != "") printf "subtype=%s ", subtype
        khz = int(freq * 1000 + 0.5)
        printf "serial=%s frame=%d lat=%.5f long=%.5f alt=%.1f speed=%.1f dir=%.1f clb=%.1f ", serial, frame, lat, lon, alt, vh, hd, vz
        printf "temperature=%.1f rh=%.1f press=%.2f sat=%d voltage=%.2f tx_frequency=%d\n", tc, rh, p, sats, batt, khz
    } else {
        printf "[%5d] (%s)  %s  %s %s\n", frame, serial, subtype != "" ? subtype : type, d_date, d_time
        printf "  gps_lat: %.5f lon: %.5f alt: %.2f vH: %.1f D: %.1f vV: %.1f  ", lat, lon, alt, vh, hd, vz
        printf "temp=%.1f RH=%.1f press=%.2f batt=%.2f sats=%d freq=%.3f\n", tc, rh, p, batt, sats, freq
    }
    fflush()
}

# The time stamps and the frame counter keep to the real clock; only the
# flight itself runs faster.
function pause() {
    if (rate <= 0) return
    system(sprintf("sleep %.3f", 1 / rate))
    wall += 1 / rate
}

BEGIN {
    default_form["RS41"] = "header"
    default_form["DFM"] = "kv"
    default_form["M20"] = "kv"
    default_form["M10"] = "json"
    default_form["iMet"] = "json"
    ntypes = split(types, type_list, ",")
    if (ntypes < 1) fail("no type given")
    for (i = 1; i <= ntypes; i++)
        if (!(type_list[i] in default_form)) fail("unknown type " type_list[i] " (RS41, DFM, M10, M20, iMet)")
    if (form != "" && form != "json" && form != "kv" && form != "header")
        fail("unknown form " form " (json, kv, header)")
    if (split(site, s, ",") != 3 || !number_ok(s[1]) || !number_ok(s[2]) || !number_ok(s[3]))
        fail("launch site must be LAT,LON,ALT")
    site_lat = s[1]; site_lon = s[2]; ground = s[3]
    if (!number_ok(freq) || !number_ok(step) || step <= 0 || !number_ok(rate) || rate < 0 || \
        !number_ok(offset) || offset < 0 || !number_ok(burst_arg) || !number_ok(flights) || flights < 0)
        fail("numbers: -F, -d and -b positive, -r, -o and -n not negative")
    if (burst_arg > 0 && burst_arg <= ground) fail("burst altitude below the launch site")
    step += 0; rate += 0; offset += 0; burst_arg += 0; flights += 0; freq += 0
    srand(seed)

    wall = now
    t0 = offset
    new_flight()
    t0 = 0
    for (left = offset; left > 0; left -= 1) fly(left < 1 ? left : 1)
    while (1) {
        if (phase == 2 && t - landed >= 120 && t - landed >= 70 * step) {
            # On the ground long enough, two minutes and at least 70 frames
            # (a station sees it lie still for over a minute at any -d):
            # silence, then the next sonde.
            if (flights > 0 && flight >= flights) exit 0
            for (quiet = 0; quiet < 60; quiet += step) pause()
            new_flight()
        }
        emit()
        pause()
        advance(step)
    }
}
